#include "runtime/runtime.hpp"

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace runtime {

asio::thread_pool& workers() {
  // One worker a core, two to four: at least two so that tasks really run side by side.
  static auto* pool =
      new asio::thread_pool(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
  return *pool;
}

namespace detail {
namespace {

// Threads that found no job for this long end; the next job starts a new one.
constexpr auto kIdleLinger = std::chrono::seconds(30);

struct BlockingPool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::size_t idle = 0;  // threads waiting for a job
};

void serve(BlockingPool& pool) {
  std::unique_lock lock(pool.mutex);
  for (;;) {
    ++pool.idle;
    bool got = pool.wake.wait_for(lock, kIdleLinger, [&pool] { return !pool.jobs.empty(); });
    --pool.idle;
    if (!got) return;
    auto job = std::move(pool.jobs.front());
    pool.jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what it holds goes before the thread waits again
    lock.lock();
  }
}

}  // namespace

void start_blocking(std::function<void()> job) {
  static auto* pool = new BlockingPool;
  std::lock_guard lock(pool->mutex);
  pool->jobs.push_back(std::move(job));
  // Every queued job needs a waiting thread of its own; otherwise it gets a new one.
  if (pool->jobs.size() <= pool->idle) {
    pool->wake.notify_one();
    return;
  }
  try {
    std::thread([p = pool] { serve(*p); }).detach();
  } catch (...) {
    pool->jobs.pop_back();  // the caller gets the error; the job must not run later
    throw;
  }
}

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
