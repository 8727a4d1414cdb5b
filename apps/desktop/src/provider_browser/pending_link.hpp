// The slot that joins one picker call to its window's handlers: a lock around the single-use
// sender of the link. Whoever takes the sender first decides the call's answer.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/oneshot.hpp"
#include "url/url.hpp"

namespace provider_browser {

// The link, or nothing when the window went away first.
using PickedLink = std::optional<std::string>;
using LinkSender = runtime::OneshotSender<PickedLink>;
using LinkReceiver = runtime::OneshotReceiver<PickedLink>;

struct PendingLink {
  std::mutex lock;
  std::optional<LinkSender> sender;  // empty once taken, for good
};

// Shared by the command, the navigation handler and the window-event handler.
using PendingLinkShare = std::shared_ptr<PendingLink>;

// A new slot holding the sender of a new channel, and that channel's receiver.
std::pair<PendingLinkShare, LinkReceiver> new_pending_link();

// Takes the sender out under the lock and sends `value` (a failed send is ignored). False when the
// slot was already empty.
bool answer_pending_link(PendingLink& slot, PickedLink value);

// The navigation handler's decision for one top-level target: true lets it proceed. A target of
// the provider's form is refused and, if nobody answered yet, its whole serialisation is sent.
bool capture_provider_link(const re2::RE2& pattern, PendingLink& slot, const url::Url& target);

// The window's close request or destruction answers the call with nothing if it is still open.
void answer_window_gone(PendingLink& slot);

}  // namespace provider_browser
