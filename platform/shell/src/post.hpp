// Hands work to the UI thread.
#pragma once

#include <functional>

namespace shell::detail {

// Queues `fn` on the main context; closures run in the order they were posted (one priority, one
// queue). A closure that never runs is still freed.
void post_ui(std::function<void()> fn);

}  // namespace shell::detail
