# The Windows executable's resources (icon group, version record, application manifest),
# compiled with the mingw-w64 resource compiler to a .res file and tested byte by byte.
# The product is built for Linux here; no Windows link step consumes the .res.
include_guard(GLOBAL)

find_program(QIM_WINDRES x86_64-w64-mingw32-windres)
find_program(QIM_RC_PREPROCESSOR cpp)
if(NOT QIM_WINDRES OR NOT QIM_RC_PREPROCESSOR)
  message(FATAL_ERROR "x86_64-w64-mingw32-windres and cpp are needed for the Windows resources "
                      "(Debian: binutils-mingw-w64-x86-64, cpp; see scripts/setup-deps)")
endif()

set(QIM_RESOURCES_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../resources)
set(QIM_ICONS_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../icons)
set(QIM_RESOURCES_BINARY_DIR ${CMAKE_BINARY_DIR}/apps/desktop/resources)
set(QIM_WINDOWS_RES ${QIM_RESOURCES_BINARY_DIR}/qim.res)

# The version record carries the project's version: "0.1.39" and 0,1,39,0.
set(QIM_RC_VERSION ${CMAKE_PROJECT_VERSION})
string(REPLACE "." "," QIM_RC_VERSION_COMMAS ${CMAKE_PROJECT_VERSION})
configure_file(${QIM_RESOURCES_SOURCE_DIR}/qim.rc.in ${QIM_RESOURCES_BINARY_DIR}/qim.rc @ONLY)

add_custom_command(
  OUTPUT ${QIM_WINDOWS_RES}
  COMMAND ${QIM_WINDRES} --preprocessor=${QIM_RC_PREPROCESSOR} -I ${QIM_ICONS_SOURCE_DIR}
          -I ${QIM_RESOURCES_SOURCE_DIR} -O res -o ${QIM_WINDOWS_RES} ${QIM_RESOURCES_BINARY_DIR}/qim.rc
  DEPENDS ${QIM_RESOURCES_BINARY_DIR}/qim.rc ${QIM_ICONS_SOURCE_DIR}/icon.ico
          ${QIM_RESOURCES_SOURCE_DIR}/qim.manifest
  COMMENT "Compiling the Windows resources"
  VERBATIM)
add_custom_target(desktop_windows_resources ALL DEPENDS ${QIM_WINDOWS_RES})

if(QIM_BUILD_TESTS)
  add_executable(windows_resources_tests ${QIM_RESOURCES_SOURCE_DIR}/tests/resources_tests.cpp)
  target_link_libraries(windows_resources_tests PRIVATE GTest::gtest_main)
  target_compile_definitions(
    windows_resources_tests
    PRIVATE QIM_WINDOWS_RES="${QIM_WINDOWS_RES}" QIM_ICONS_DIR="${QIM_ICONS_SOURCE_DIR}"
            QIM_MANIFEST_FILE="${QIM_RESOURCES_SOURCE_DIR}/qim.manifest")
  add_dependencies(windows_resources_tests desktop_windows_resources)
  gtest_discover_tests(windows_resources_tests)
  # The committed icons are what scripts/make-icons renders from the source drawing.
  add_test(NAME icons_match_source COMMAND ${CMAKE_SOURCE_DIR}/scripts/make-icons --check)
endif()
