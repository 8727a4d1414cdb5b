#include "provider_browser/picker.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "provider_browser/providers.hpp"
#include "url/url.hpp"

namespace provider_browser {
namespace {

using namespace std::chrono_literals;

// How long a new call waits for the replaced picker's destroyed event before it builds anyway.
constexpr auto kReplaceWait = 2s;

// Destroys the old picker and waits until it is gone: its destroyed event, or its handler dropped
// with a window that was gone already, wakes us; a timer bounds the wait. The old picker's own
// handler answers its call.
runtime::Task<void> destroy_and_wait(shell::WebviewWindow old) {
  auto [gone, gone_rx] = new_pending_link();
  shell::on_window_event(old, [gone](const shell::WindowEvent& e) {
    if (e.kind == shell::WindowEventKind::Destroyed) answer_pending_link(*gone, std::nullopt);
  });
  runtime::spawn_task([](std::weak_ptr<PendingLink> weak) -> runtime::Task<void> {
    co_await runtime::sleep(kReplaceWait);
    if (auto slot = weak.lock()) answer_pending_link(*slot, std::nullopt);
  }(gone));
  gone.reset();
  shell::destroy_window(old);
  co_await runtime::oneshot_receive(std::move(gone_rx));
}

shell::WebviewWindowBuilder picker_builder(const shell::AppHandle& app, const Provider& provider,
                                           std::string title, const re2::RE2& pattern,
                                           const PendingLinkShare& slot) {
  auto b = shell::new_webview_window(app, std::string(PROVIDER_WINDOW_LABEL),
                                     std::string(provider.home_page));
  shell::set_window_title(b, std::move(title));
  shell::set_window_inner_size(b, PROVIDER_WINDOW_SIZE.width, PROVIDER_WINDOW_SIZE.height);
  shell::set_window_resizable(b, true);
  shell::set_window_decorations(b, true);
  shell::center_window(b);
  shell::set_incognito(b, true);
  shell::set_user_agent(b, std::string(PICKER_USER_AGENT));
  shell::set_navigation_handler(b, make_capture_handler(pattern, slot));
  // On the builder rather than after the build, so that no event of the new window (a concurrent
  // call may destroy it at once) can pass before the handler is in place.
  shell::on_window_event(b, make_closed_handler(slot));
  return b;
}

}  // namespace

shell::NavigationHandler make_capture_handler(const re2::RE2& pattern, PendingLinkShare slot) {
  return [&pattern, slot = std::move(slot)](const url::Url& target) {
    return capture_provider_link(pattern, *slot, target);
  };
}

void on_provider_window_closed(PendingLink& slot, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested &&
      event.kind != shell::WindowEventKind::Destroyed &&
      event.kind != shell::WindowEventKind::WebProcessEnded) {
    return;
  }
  answer_window_gone(slot);
}

shell::WindowEventHandler make_closed_handler(PendingLinkShare slot) {
  return [slot = std::move(slot)](const shell::WindowEvent& event) {
    on_provider_window_closed(*slot, event);
  };
}

namespace {

// Overlapping calls: the call dispatched last owns the picker. Its turn is taken in dispatch
// order; opening (replace the old picker, build the new one) happens under the lock, so an older
// call can neither build over a newer one nor destroy its picker.
struct PickerCalls {
  std::atomic<std::uint64_t> latest{0};
  std::mutex lock;
};

PickerCalls& picker_calls() {
  static PickerCalls* const PICKER_CALLS = new PickerCalls();
  return *PICKER_CALLS;
}

struct Opened {
  std::optional<shell::WebviewWindow> window;  // none: superseded by a newer call
  std::optional<LinkReceiver> receiver;
};

runtime::Task<common::Result<Opened>> open_picker(shell::AppHandle app, Provider provider,
                                                  std::string title, std::uint64_t turn) {
  PickerCalls& calls = picker_calls();
  const re2::RE2& pattern = *find_pattern(provider.key)->pattern;  // the table is never freed
  for (;;) {
    std::optional<shell::WebviewWindow> old;
    {
      std::lock_guard hold(calls.lock);
      if (turn != calls.latest) co_return Opened{};
      old = shell::get_webview_window(app, PROVIDER_WINDOW_LABEL);
      if (!old) {
        auto home = url::parse_url(provider.home_page);
        if (!home.ok()) co_return common::err("bad home url: " + home.error());
        // Only the two handlers hold the slot: once the window and its web view are gone, the
        // sender goes with them and the wait for the link ends even if no event came.
        auto [slot, receiver] = new_pending_link();
        auto built = shell::build_webview_window(
            picker_builder(app, provider, title, pattern, std::move(slot)));
        if (!built.ok()) co_return common::err("build window: " + built.error());
        co_return Opened{std::move(built.value()), std::move(receiver)};
      }
    }
    co_await destroy_and_wait(*old);
  }
}

}  // namespace

std::uint64_t take_picker_turn() {
  return ++picker_calls().latest;
}

runtime::Task<common::Result<PickedLink>> run_picker(shell::AppHandle app, Provider provider,
                                                     std::optional<std::string> title,
                                                     std::uint64_t turn) {
  std::string chosen_title = choose_title(title, provider.default_title);
  auto opened = co_await open_picker(app, provider, std::move(chosen_title), turn);
  if (!opened.ok()) co_return common::err(opened.error());
  if (!opened->window) co_return PickedLink();

  auto received = co_await runtime::oneshot_receive(std::move(*opened->receiver));
  // Only this call's own window: a newer call's picker may carry the label by now.
  shell::destroy_window(*opened->window);
  co_return received.value_or(std::nullopt);
}

namespace {

runtime::Task<void> answer(shell::CommandRequest request, shell::InvokeResult result) {
  shell::resolve_command(request, std::move(result));
  co_return;
}

runtime::Task<void> pick_and_answer(shell::CommandRequest request, Provider provider,
                                    std::optional<std::string> title, std::uint64_t turn) {
  auto link =
      co_await run_picker(shell::read_app_handle_arg(request), provider, std::move(title), turn);
  if (!link.ok()) {
    shell::resolve_command(request, common::Err{shell::string_error_value(link.error())});
  } else if (link.value()) {
    shell::resolve_command(request, shell::InvokeResult(nlohmann::json(*link.value())));
  } else {
    shell::resolve_command(request, shell::InvokeResult(nlohmann::json(nullptr)));
  }
}

}  // namespace

// Not a coroutine: this part runs in the dispatcher's call, on the UI thread, so that overlapping
// calls take their turns in the order the page made them. A refused call takes no turn and leaves
// an open picker alone.
runtime::Task<void> open_provider_browser(shell::CommandRequest request) {
  auto provider_arg = shell::read_string_arg(request, OPEN_PROVIDER_BROWSER, "provider");
  if (!provider_arg.ok()) return answer(std::move(request), common::Err{provider_arg.error()});
  auto title = shell::read_optional_string_arg(request, OPEN_PROVIDER_BROWSER, "title");
  if (!title.ok()) return answer(std::move(request), common::Err{title.error()});
  auto provider = find_provider(provider_arg.value());
  if (!provider) {
    return answer(std::move(request), common::Err{shell::string_error_value("invalid_provider")});
  }
  std::uint64_t turn = take_picker_turn();
  return pick_and_answer(std::move(request), *provider, std::move(title.value()), turn);
}

}  // namespace provider_browser
