// The program's entry: builds the application and hands the main thread to the event loop.
#pragma once

#include "context/context.hpp"
#include "shell/app.hpp"

namespace desktop {

inline constexpr size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
inline constexpr const char* CONTEXT_THREAD_NAME = "create-context";  // at most 15 bytes

// Builds the context on a thread with an 8 MiB stack and waits for it; a failure is fatal.
context::GeneratedContext context_build_thread(context::AssetTable assets);

// What the shell takes of the context; the access authority goes into the page-call check.
shell::ShellContext to_shell_context(context::GeneratedContext ctx);

// Does not return while the program works; returns the exit status of a fatal path.
int main();

[[noreturn]] void fatal(std::string_view message);

}  // namespace desktop
