// This process (its executable, its arguments, its end) and the programs it starts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace os {

// The running program's executable. When the file was replaced after start (as an update does),
// this is the path it was started from, which now holds the new file.
std::optional<std::filesystem::path> current_exe();

// Keeps the command line for args(); main calls it first, before any library edits argv.
void init_args(int argc, const char* const* argv);
// The process's arguments without the program's own path (argv[0]). Without init_args, read from
// the process's original command line.
std::vector<std::string> args();

// Starts `program` with `args` as a detached process: no shell, arguments passed as given, the
// environment and working folder inherited, only descriptors 0-2 inherited, default signal
// handling, its own session, so it outlives this process. A program name without "/" is looked up
// in PATH. Fails with the system's error text when the program cannot be started.
common::Result<void> start_program(const std::filesystem::path& program,
                                   const std::vector<std::string>& args);

// Flushes standard output and error, then ends the process at once with `code`. Exit handlers and
// static destructors do not run: other threads (the event loop, the runtime's workers) may still
// be using what they would tear down, and callers run their own clean-up first.
[[noreturn]] void exit_process(int code);

}  // namespace os
