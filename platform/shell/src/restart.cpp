#include <cstdio>

#include "os/processes.hpp"
#include "shell/app.hpp"

namespace shell {

void restart_app(const AppHandle&) {
  // Nothing of ours needs saving: the web engine writes its data as it goes. Start the new
  // instance first, then leave; a failed start still ends this one, as a restart was asked for.
  if (auto exe = os::current_exe()) {
    auto started = os::start_program(*exe, os::args());
    if (!started.ok())
      std::fprintf(stderr, "restart: cannot start %s: %s\n", exe->c_str(), started.error().c_str());
  } else {
    std::fprintf(stderr, "restart: the program's executable cannot be determined\n");
  }
  os::exit_process(0);
}

}  // namespace shell
