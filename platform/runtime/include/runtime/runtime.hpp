// The asynchronous runtime: detached tasks on a small worker pool, timers that block no thread,
// a monotonic clock, and a separate pool for blocking work that a task can await.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace runtime {

template <class T = void>
using Task = asio::awaitable<T>;

// The process-wide pools, created on first use and never destroyed (tasks are detached and may
// outlive main's scope; joining them at exit would wait on tasks nobody waits for).
asio::thread_pool& workers();
asio::thread_pool& blocking_pool();

// Starts a task on the worker pool; nothing waits for it. An exception escaping the task is
// reported on standard error and otherwise dropped.
void spawn_task(Task<void> task);

// Suspends the calling task for `ms` without occupying a worker.
Task<void> sleep(std::chrono::milliseconds ms);

using Instant = std::chrono::steady_clock::time_point;
inline Instant instant_now() {
  return std::chrono::steady_clock::now();
}
inline std::chrono::nanoseconds elapsed(Instant since) {
  return instant_now() - since;
}

namespace detail {
void report_task_exception(std::exception_ptr e);
}

// Runs `fn` on the blocking pool and resumes the awaiting task on a worker with its result
// (or its exception), so a long system call never holds a worker.
template <class F>
auto run_blocking(F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto exec = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(
      blocking_pool(),
      [fn = std::move(fn)]() mutable -> Task<R> {
        if constexpr (std::is_void_v<R>) {
          fn();
          co_return;
        } else {
          co_return fn();
        }
      },
      asio::bind_executor(exec, asio::use_awaitable));
}

}  // namespace runtime
