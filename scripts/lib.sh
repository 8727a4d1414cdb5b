# Sourced by the scripts: their usage is their opening comment.
#   usage          prints it (for --help)
#   bad_usage MSG  prints MSG and the usage on standard error and exits 2
usage() {
  sed -n '2,/^[^#]/{/^#/!d;s/^# \{0,1\}//;p}' "$0"
}
bad_usage() {
  { echo "$(basename "$0"): $1"; usage; } >&2
  exit 2
}

# configure SOURCE BUILD CMAKE_ARGS...: configures SOURCE in BUILD, a new folder with Ninja (one
# that exists keeps the generator it was made with). CMake's errors and warnings are shown.
configure() {
  local source=$1 build=$2 generator=()
  shift 2
  [ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
  echo "$(basename "$0"): configuring $build"
  cmake -S "$source" -B "$build" "${generator[@]}" "$@" >/dev/null
}

# build_bench ROOT: configures and builds the bench programs in ROOT/build-bench.
build_bench() {
  configure "$1" "$1/build-bench" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQIM_BUILD_TESTS=ON \
    -DCMAKE_PROJECT_qim_desktop_INCLUDE="$1/bench/hook.cmake"
  cmake --build "$1/build-bench" -j4 --target qim_bench
}
