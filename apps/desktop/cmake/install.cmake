# Linux installation, following the freedesktop conventions: the program in bin/, its desktop
# entry in share/applications/ and its icon in the hicolor theme, all named after the
# application id. Included where the program's executable is declared, after it.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(QIM_APP_ID com.qim.desktop)
set(QIM_PROGRAM_TARGET qim-desktop)
set(QIM_LINUX_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../linux)
set(QIM_INSTALL_ICONS_DIR ${CMAKE_CURRENT_LIST_DIR}/../icons)

install(FILES ${QIM_LINUX_SOURCE_DIR}/${QIM_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# hicolor size -> the rendering of that size made by scripts/make-icons.
set(QIM_HICOLOR_ICONS
    16 png/16x16.png
    24 png/24x24.png
    32 32x32.png
    48 png/48x48.png
    64 png/64x64.png
    128 128x128.png
    256 128x128@2x.png
    512 png/512x512.png)
while(QIM_HICOLOR_ICONS)
  list(POP_FRONT QIM_HICOLOR_ICONS size file)
  install(FILES ${QIM_INSTALL_ICONS_DIR}/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${QIM_APP_ID}.png)
endwhile()
install(FILES ${QIM_INSTALL_ICONS_DIR}/source/qim.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${QIM_APP_ID}.svg)

install(TARGETS ${QIM_PROGRAM_TARGET} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(QIM_BUILD_TESTS)
  add_test(NAME linux_install COMMAND ${QIM_LINUX_SOURCE_DIR}/tests/install-test ${CMAKE_BINARY_DIR}
                                      ${QIM_APP_ID} ${QIM_PROGRAM_TARGET})
endif()
