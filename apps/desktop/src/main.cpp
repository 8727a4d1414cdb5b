// The executable's entry point: initialise the runtime libraries, then the program.
#include "os/processes.hpp"
#include "program.hpp"

int main(int argc, char** argv) {
  os::init_args(argc, argv);
  return desktop::main();
}
