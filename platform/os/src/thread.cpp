/*
 * Runs a job on a new named thread with a chosen stack size and waits for it to finish. Start
 * lives on the caller's stack, and the join keeps it alive until the thread is done with it.
 */
#include "os/thread.hpp"

#include <pthread.h>

namespace os {
namespace {

struct Start {
  const char* name;
  const std::function<void()>* job;
};

void* run_start(void* arg) {
  const auto* start = static_cast<const Start*>(arg);
  // On Linux, names longer than 15 characters make this call fail, and the failure is ignored.
  pthread_setname_np(pthread_self(), start->name);
  (*start->job)();
  return nullptr;
}

}  // namespace

int run_on_thread(const char* name, std::size_t stack_size, const std::function<void()>& job) {
  Start start{name, &job};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, run_start, &start);
  pthread_attr_destroy(&attr);
  // Returns the pthread error code, and the job is not run.
  if (rc != 0) return rc;
  pthread_join(thread, nullptr);
  return 0;
}

}  // namespace os
