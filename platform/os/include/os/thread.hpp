// A thread of a chosen name and stack size, for a job the caller waits for.
#pragma once

#include <cstddef>
#include <functional>

namespace os {

// Runs `job`, which must not throw, on a new thread with a stack of `stack_size` bytes and waits
// for it to end. The thread takes `name` (at most 15 bytes) first thing, before the job runs.
// 0, or the system's error number when the thread could not be started.
int run_on_thread(const char* name, std::size_t stack_size, const std::function<void()>& job);

}  // namespace os
