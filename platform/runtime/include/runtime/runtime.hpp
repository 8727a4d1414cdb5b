// The asynchronous runtime: detached tasks on a small worker pool, timers that block no thread,
// a monotonic clock, and a separate pool for blocking work that a task can await.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace runtime {

// A coroutine's parameters live in its frame, which outlives the statement that made the task:
// every coroutine takes its parameters by value, never by reference.
template <class T = void>
using Task = asio::awaitable<T>;

// The process-wide worker pool, created on first use and never destroyed (tasks are detached and
// may outlive main's scope; joining them at exit would wait on tasks nobody waits for).
asio::thread_pool& workers();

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

// Runs `job` on a thread of the blocking pool: an idle one, or a new one when none is idle, so
// that a call that blocks for long never delays another. Like the workers, never destroyed.
void start_blocking(std::function<void()> job);

// One blocking call: the function, then the awaiting task's completion handler.
template <class F, class Handler>
struct BlockingCall {
  F fn;
  Handler handler;
};
}  // namespace detail

// Runs `fn` on the blocking pool and resumes the awaiting task on its own executor with the
// result (or the exception), so a long system call never holds a worker.
template <class F>
auto run_blocking(F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  // The result travels in an optional, so that R needs no default value.
  using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  auto initiate = [&fn](auto handler) {
    using Call = detail::BlockingCall<F, decltype(handler)>;
    auto call = std::make_shared<Call>(Call{std::move(fn), std::move(handler)});
    detail::start_blocking([call] {
      std::exception_ptr error;
      Slot slot{};
      try {
        if constexpr (std::is_void_v<R>) {
          call->fn();
        } else {
          slot.emplace(call->fn());
        }
      } catch (...) {
        error = std::current_exception();
      }
      auto exec = asio::get_associated_executor(call->handler);
      asio::post(exec, [call, error, slot = std::move(slot)]() mutable {
        std::move(call->handler)(error, std::move(slot));
      });
    });
  };
  auto slot =
      co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, Slot)>(
          initiate, asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*slot);
}

}  // namespace runtime
