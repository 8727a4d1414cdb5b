// The program's entry: builds the application and hands the main thread to the event loop.
#pragma once

#include <cstdint>

#include "context/context.hpp"
#include "shell/app.hpp"

namespace desktop {

inline constexpr size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
inline constexpr const char* CONTEXT_THREAD_NAME = "create-context";  // at most 15 bytes

// What pages may take: one origin's storage in the main window's data folder, and all of them
// there; a web process's memory (a page past it is ended, and the main window recovers).
inline constexpr std::uint64_t ORIGIN_STORAGE_BOUND = std::uint64_t{16} << 20;
inline constexpr std::uint64_t TOTAL_STORAGE_BOUND = std::uint64_t{256} << 20;
inline constexpr std::uint64_t WEB_PROCESS_MEMORY_BOUND = std::uint64_t{2} << 30;

// Builds the context on a thread with an 8 MiB stack and waits for it; a failure is fatal.
context::GeneratedContext context_build_thread(context::AssetTable assets);

// What the shell takes of the context; the access authority goes into the page-call check.
shell::ShellContext to_shell_context(context::GeneratedContext ctx);

// Does not return while the program works; returns the exit status of a fatal path.
int main();

[[noreturn]] void fatal(std::string_view message);

}  // namespace desktop
