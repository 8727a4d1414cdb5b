#include "post.hpp"

#include <glib.h>

#include <atomic>
#include <cstddef>

#include "common/guard.hpp"

namespace shell::detail {

namespace {
using Closure = std::function<void()>;

// Closures posted and not yet begun.
std::atomic<std::size_t> waiting{0};

gboolean run_closure(gpointer data) {
  waiting.fetch_sub(1);
  common::guarded([&] { (*static_cast<Closure*>(data))(); },
                  common::report("shell: a UI-thread operation failed"));
  return G_SOURCE_REMOVE;
}

void free_closure(gpointer data) {
  common::guarded([&] { delete static_cast<Closure*>(data); },
                  common::report("shell: freeing a UI-thread operation"));
}
}  // namespace

void post_ui(std::function<void()> fn) {
  waiting.fetch_add(1);
  // Idle sources of one priority are dispatched in the order they were attached.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_closure, new Closure(std::move(fn)), free_closure);
}

bool ui_thread_with_nothing_posted() {
  return g_main_context_is_owner(g_main_context_default()) && waiting.load() == 0;
}

}  // namespace shell::detail
