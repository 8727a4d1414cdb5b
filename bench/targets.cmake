# The bench programs: not tests, never run by ctest (scripts/bench runs them).
if(NOT QIM_BUILD_TESTS)
  message(FATAL_ERROR "the bench programs use the e2e harness: configure with QIM_BUILD_TESTS=ON")
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_GUI REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11)

# The engine floor: a bare GTK 3 + WebKitGTK program.
set(bench_dir ${CMAKE_CURRENT_LIST_DIR})
add_executable(bench_bare ${bench_dir}/bare.cpp)
target_link_libraries(bench_bare PRIVATE PkgConfig::BENCH_GUI)

# The measured side of the download figure, linking only what the download needs.
add_executable(bench_download ${bench_dir}/download_child.cpp)
target_link_libraries(bench_download PRIVATE qim_updater qim_runtime)

set(bench_sources main.cpp stats.cpp ui.cpp soak.cpp data.cpp)
list(TRANSFORM bench_sources PREPEND ${bench_dir}/)
# The picker soak closes pickers as the user's close button does.
set(picker_e2e_dir ${bench_dir}/../tests/e2e/provider)
add_executable(qim_bench ${bench_sources} ${picker_e2e_dir}/x_close.cpp)
target_include_directories(qim_bench PRIVATE ${picker_e2e_dir} ${bench_dir}/../platform/updater/src)
target_link_libraries(qim_bench PRIVATE qim_e2e desktop_pages desktop_vault qim_updater
                                        qim_runtime qim_base64 PkgConfig::BENCH_GUI)
target_compile_definitions(qim_bench PRIVATE QIM_BENCH_BARE="$<TARGET_FILE:bench_bare>"
                                             QIM_BENCH_DOWNLOAD="$<TARGET_FILE:bench_download>"
                                             QIM_BENCH_VERSION="${PROJECT_VERSION}")
add_dependencies(qim_bench bench_bare bench_download qim-desktop)

# The round trip stage by stage, from a kernel trace (scripts/trace-round-trip).
add_executable(bench_stages ${bench_dir}/stages.cpp)
add_dependencies(qim_bench bench_stages)
