#include "post.hpp"

#include <glib.h>

#include "common/guard.hpp"

namespace shell::detail {

namespace {
using Closure = std::function<void()>;

gboolean run_closure(gpointer data) {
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
  // Idle sources of one priority are dispatched in the order they were attached.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_closure, new Closure(std::move(fn)), free_closure);
}

}  // namespace shell::detail
