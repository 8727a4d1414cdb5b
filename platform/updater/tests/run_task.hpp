// Runs a task on the runtime from a test's thread and waits for its result.
#pragma once

#include <future>
#include <memory>

#include "runtime/runtime.hpp"

namespace updater::testing {

// The promise is shared with the task: set_value may still be touching it when the waiting
// thread already returned.
template <class T>
runtime::Task<void> drive(runtime::Task<T> task, std::shared_ptr<std::promise<T>> out) {
  out->set_value(co_await std::move(task));
}

// Starts the task; its result arrives in the future.
template <class T>
std::future<T> start(runtime::Task<T> task) {
  auto p = std::make_shared<std::promise<T>>();
  auto f = p->get_future();
  runtime::spawn_task(drive(std::move(task), p));
  return f;
}

template <class T>
T run(runtime::Task<T> task) {
  return start(std::move(task)).get();
}

}  // namespace updater::testing
