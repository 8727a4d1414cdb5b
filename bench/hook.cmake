# Adds the bench programs to the main build without touching its lists:
#   cmake -DCMAKE_PROJECT_qim_desktop_INCLUDE=<repo>/bench/hook.cmake ...
# The targets are read once the whole tree is, so everything they link exists.
set(QIM_BENCH_TARGETS ${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${QIM_BENCH_TARGETS})
