// The executable's entry point: initialise the runtime libraries, then the program.
#if __has_include("os/os.hpp")
#include "os/os.hpp"
#endif
#include "program.hpp"

int main(int argc, char** argv) {
#if __has_include("os/os.hpp")
  os::init_args(argc, argv);
#else
  (void)argc;
  (void)argv;
#endif
  return desktop::main();
}
