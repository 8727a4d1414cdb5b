#include "provider_browser/pending_link.hpp"

#include "provider_browser/providers.hpp"

namespace provider_browser {

std::pair<PendingLinkShare, LinkReceiver> new_pending_link() {
  auto [sender, receiver] = runtime::oneshot_channel<PickedLink>();
  auto slot = std::make_shared<PendingLink>();
  slot->sender.emplace(std::move(sender));
  return {std::move(slot), std::move(receiver)};
}

bool answer_pending_link(PendingLink& slot, PickedLink value) {
  std::lock_guard guard(slot.lock);
  if (!slot.sender) return false;
  LinkSender sender = std::move(*slot.sender);
  slot.sender.reset();
  sender.send(std::move(value));  // the caller may be gone: the value is dropped
  return true;
}

bool capture_provider_link(const re2::RE2& pattern, PendingLink& slot, const url::Url& target) {
  std::string text = target.href();
  if (!is_provider_link(pattern, text)) return true;
  answer_pending_link(slot, std::move(text));
  // Refused also when the link was taken already: a picker never leaves for a video page.
  return false;
}

void answer_window_gone(PendingLink& slot) {
  answer_pending_link(slot, std::nullopt);
}

}  // namespace provider_browser
