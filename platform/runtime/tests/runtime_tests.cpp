#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"

using namespace std::chrono_literals;

namespace {

// Runs a task detached and blocks the test thread until it finished (or 10 s passed).
template <class T>
T run(runtime::Task<T> task) {
  std::promise<T> done;
  auto fut = done.get_future();
  runtime::spawn_task([](runtime::Task<T> t, std::promise<T> p) -> runtime::Task<void> {
    p.set_value(co_await std::move(t));
  }(std::move(task), std::move(done)));
  EXPECT_EQ(fut.wait_for(10s), std::future_status::ready);
  return fut.get();
}

TEST(Oneshot, SentValueIsReceived) {
  auto [tx, rx] = runtime::oneshot_channel<std::string>();
  EXPECT_TRUE(runtime::oneshot_send(std::move(tx), std::string("link")));
  auto got = run(runtime::oneshot_receive(std::move(rx)));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "link");
}

TEST(Oneshot, ReceiverWaitsForALateSend) {
  auto [tx, rx] = runtime::oneshot_channel<int>();
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(tx.send(7));
  });
  auto got = run(runtime::oneshot_receive(std::move(rx)));
  sender.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 7);
}

TEST(Oneshot, DroppedSenderFailsTheReceiver) {
  auto [tx, rx] = runtime::oneshot_channel<int>();
  std::thread dropper([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(50ms);
    auto gone = std::move(tx);
  });
  EXPECT_FALSE(run(runtime::oneshot_receive(std::move(rx))).has_value());
  dropper.join();
}

TEST(Oneshot, SendToAGoneReceiverFails) {
  auto [tx, rx] = runtime::oneshot_channel<int>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(runtime::oneshot_send(std::move(tx), 1));
}

TEST(Oneshot, OnlyTheFirstSendCounts) {
  auto [tx, rx] = runtime::oneshot_channel<int>();
  EXPECT_TRUE(tx.send(1));
  EXPECT_FALSE(tx.send(2));  // the sender is used up
  auto got = run(runtime::oneshot_receive(std::move(rx)));
  EXPECT_EQ(got.value_or(0), 1);
}

TEST(Runtime, SleepsDoNotOccupyWorkers) {
  // Many more sleeping tasks than workers must all finish in about one sleep's time.
  constexpr int kTasks = 64;
  std::atomic<int> finished{0};
  std::promise<void> all;
  auto start = runtime::instant_now();
  for (int i = 0; i < kTasks; ++i) {
    runtime::spawn_task([](std::atomic<int>& n, std::promise<void>& p) -> runtime::Task<void> {
      co_await runtime::sleep(300ms);
      if (++n == kTasks) p.set_value();
    }(finished, all));
  }
  ASSERT_EQ(all.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_LT(runtime::elapsed(start), 1500ms);
  EXPECT_GE(runtime::elapsed(start), 300ms);
}

// `n` tasks, each holding a thread of the blocking pool until released. The destructor releases
// them and waits for them to end, as they read this object's flags.
class BlockedCalls {
 public:
  explicit BlockedCalls(int n) : n_(n) {
    for (int i = 0; i < n; ++i) {
      runtime::spawn_task([](std::atomic<bool>& r, std::atomic<int>& f) -> runtime::Task<void> {
        co_await runtime::run_blocking([&r, &f] {
          while (!r) std::this_thread::sleep_for(5ms);
          ++f;
        });
      }(released_, finished_));
    }
  }
  ~BlockedCalls() {
    release();
    while (finished_ < n_) std::this_thread::sleep_for(5ms);
  }
  void release() { released_ = true; }
  int finished() const { return finished_; }

 private:
  int n_;
  std::atomic<bool> released_{false};
  std::atomic<int> finished_{0};
};

TEST(Runtime, BlockingWorkRunsOffTheWorkers) {
  // Tasks blocking on the blocking pool leave the workers free for a timer task.
  BlockedCalls blocked(6);
  auto start = runtime::instant_now();
  int v = run([]() -> runtime::Task<int> {
    co_await runtime::sleep(50ms);
    co_return co_await runtime::run_blocking([] { return 42; });
  }());
  EXPECT_EQ(v, 42);
  EXPECT_LT(runtime::elapsed(start), 2s);
}

TEST(Runtime, BlockingWorkNeverWaitsForOtherBlockingWork) {
  // However many calls block, one more starts at once.
  BlockedCalls blocked(32);
  std::promise<int> done;
  auto answer = done.get_future();
  runtime::spawn_task([](std::promise<int>& p) -> runtime::Task<void> {
    p.set_value(co_await runtime::run_blocking([] { return 42; }));
  }(done));
  EXPECT_EQ(answer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(blocked.finished(), 0);
  blocked.release();
  EXPECT_EQ(answer.get(), 42);
}

TEST(Runtime, BlockingWorkPassesExceptionsBack) {
  bool caught = run([]() -> runtime::Task<bool> {
    try {
      co_await runtime::run_blocking([]() -> int { throw std::runtime_error("io"); });
    } catch (const std::runtime_error&) {
      co_return true;
    }
    co_return false;
  }());
  EXPECT_TRUE(caught);
}

}  // namespace
