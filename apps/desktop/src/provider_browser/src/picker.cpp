#include "provider_browser/picker.hpp"

#include <chrono>

#include "provider_browser/providers.hpp"
#include "url/url.hpp"

namespace provider_browser {
namespace {

using namespace std::chrono_literals;

// How long a new call waits for the replaced picker's destroyed event before it builds anyway.
constexpr auto kReplaceWait = 2s;
// How often a build that lost the label to a concurrent call retries.
constexpr int kBuildAttempts = 5;

// Destroys the picker that holds the label, if any, and waits until it is gone: its destroyed
// event, or its handler dropped with a window that was gone already, wakes us; a timer bounds the
// wait. The old picker's own handler answers its call.
runtime::Task<void> destroy_open_picker(const shell::AppHandle& app) {
  auto old = shell::get_webview_window(app, PROVIDER_WINDOW_LABEL);
  if (!old) co_return;
  auto [gone, gone_rx] = new_pending_link();
  shell::on_window_event(*old, [gone](const shell::WindowEvent& e) {
    if (e.kind == shell::WindowEventKind::Destroyed) answer_pending_link(*gone, std::nullopt);
  });
  runtime::spawn_task([](std::weak_ptr<PendingLink> weak) -> runtime::Task<void> {
    co_await runtime::sleep(kReplaceWait);
    if (auto slot = weak.lock()) answer_pending_link(*slot, std::nullopt);
  }(gone));
  gone.reset();
  shell::destroy_window(*old);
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
      event.kind != shell::WindowEventKind::Destroyed) {
    return;
  }
  answer_window_gone(slot);
}

shell::WindowEventHandler make_closed_handler(PendingLinkShare slot) {
  return [slot = std::move(slot)](const shell::WindowEvent& event) {
    on_provider_window_closed(*slot, event);
  };
}

runtime::Task<common::Result<PickedLink>> pick_provider_link(shell::AppHandle app, std::string key,
                                                             std::optional<std::string> title) {
  auto provider = find_provider(key);
  if (!provider) co_return common::err("invalid_provider");
  const ProviderPattern* entry = find_pattern(key);
  std::string chosen_title = choose_title(title, provider->default_title);

  co_await destroy_open_picker(app);

  auto home = url::parse_url(provider->home_page);
  if (!home.ok()) co_return common::err("bad home url: " + home.error());

  // Only the two handlers hold the slot: once the window and its web view are gone, the sender
  // goes with them and the wait below ends even if no event was delivered.
  auto [slot, receiver] = new_pending_link();
  std::optional<shell::WebviewWindow> window;
  for (int attempt = 1;; ++attempt) {
    auto built = shell::build_webview_window(
        picker_builder(app, *provider, chosen_title, *entry->pattern, slot));
    if (built.ok()) {
      window = std::move(built.value());
      break;
    }
    // A concurrent call built its picker between our destruction and our build: replace it too.
    if (attempt == kBuildAttempts || !shell::get_webview_window(app, PROVIDER_WINDOW_LABEL)) {
      co_return common::err("build window: " + built.error());
    }
    co_await destroy_open_picker(app);
  }
  slot.reset();

  auto received = co_await runtime::oneshot_receive(std::move(receiver));
  // Only this call's own window: a later call's picker may carry the label by now.
  shell::destroy_window(*window);
  co_return received.value_or(std::nullopt);
}

runtime::Task<void> open_provider_browser(shell::CommandRequest request) {
  shell::AppHandle app = shell::read_app_handle_arg(request);
  auto provider = shell::read_string_arg(request, OPEN_PROVIDER_BROWSER, "provider");
  if (!provider.ok()) {
    shell::resolve_command(request, common::Err{provider.error()});
    co_return;
  }
  auto title = shell::read_optional_string_arg(request, OPEN_PROVIDER_BROWSER, "title");
  if (!title.ok()) {
    shell::resolve_command(request, common::Err{title.error()});
    co_return;
  }
  auto link = co_await pick_provider_link(std::move(app), std::move(provider.value()),
                                          std::move(title.value()));
  if (!link.ok()) {
    shell::resolve_command(request, common::Err{shell::string_error_value(link.error())});
  } else if (link.value()) {
    shell::resolve_command(request, shell::InvokeResult(nlohmann::json(*link.value())));
  } else {
    shell::resolve_command(request, shell::InvokeResult(nlohmann::json(nullptr)));
  }
}

}  // namespace provider_browser
