#include "runtime/runtime.hpp"

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>
#include <exception>
#include <thread>

namespace runtime {

asio::thread_pool& workers() {
  // A few workers, as the shell's runtime has; at least two so that tasks really run side by side.
  static auto* pool =
      new asio::thread_pool(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
  return *pool;
}

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(8);
  return *pool;
}

namespace detail {
void report_task_exception(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "task failed: %s\n", ex.what());
  } catch (...) {
    std::fprintf(stderr, "task failed\n");
  }
}
}  // namespace detail

void spawn_task(Task<void> task) {
  asio::co_spawn(workers(), std::move(task),
                 [](std::exception_ptr e) { detail::report_task_exception(e); });
}

Task<void> sleep(std::chrono::milliseconds ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, ms);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace runtime
