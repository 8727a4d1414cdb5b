// Hands work to the UI thread.
#pragma once

#include <functional>

namespace shell::detail {

// Queues `fn` on the main context; closures run in the order they were posted (one priority, one
// queue). A closure that never runs is still freed.
void post_ui(std::function<void()> fn);

// True on the UI thread while no closure posted with post_ui waits to run: work done here and now
// overtakes none of them.
bool ui_thread_with_nothing_posted();

}  // namespace shell::detail
