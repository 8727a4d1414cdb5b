#include "navigation.hpp"

#include <cstdio>
#include <exception>
#include <string_view>

#include "common/guard.hpp"
#include "url/url.hpp"

namespace shell::detail {

bool decide_navigation(const NavigationAttempt& attempt, const NavigationHandler& handler) {
  if (!attempt.main_frame || !handler) return true;
  auto parsed = url::parse_url(attempt.target);
  if (!parsed.ok()) return true;
  return handler(parsed.value());
}

bool continue_navigation(MainFrameNavigation& navigation, NavigationStep step,
                         const std::string& address, const NavigationHandler& handler) {
  if (step == NavigationStep::Started) {
    navigation = {};
    return true;
  }
  if (navigation.refused) return false;
  bool ask = step == NavigationStep::FirstRequest || step == NavigationStep::RedirectHop ||
             (step == NavigationStep::Redirected && !navigation.hop_judged);
  navigation.hop_judged = step == NavigationStep::RedirectHop;
  if (ask && !decide_navigation({address, true}, handler)) navigation.refused = true;
  return !navigation.refused;
}

bool is_main_frame_destination(const char* destination) {
  return destination && std::string_view(destination) == "document";
}

// Which navigations are the main frame's. The engine asks about the navigation actions of every
// frame and does not say whose they are, and a first hop's request carries nothing that tells.
// So each hop is judged where the engine does say so:
// - the first hop at resource-load-started of the web view's main resource, which the engine
//   makes of the main frame's document alone. The web process reports it as it hands the
//   request on, without waiting: the request may already have reached the site.
// - a redirect hop at its navigation-action decision, which comes before the hop's request is
//   sent and carries that request with the fetch destination the engine gave it. "document" is
//   the main frame's alone (inner frames' is "iframe", "frame", "object" or "embed"), and no page
//   or site can set it. Refusing the decision means the hop's request is never sent.
// - a redirect hop to an address that is not potentially trustworthy (plain http off loopback),
//   whose request carries no fetch destination, at the main frame's redirected load event, after
//   its request was sent.
// The web process that loads the page sends all of these in order on one channel, so the hops
// are judged in order.
// Once a hop is refused, the navigation's next redirect decision or its response is refused: it
// goes no further and its page never commits, while the page on screen is left as it is.
namespace {

struct NavigationLease {
  std::weak_ptr<WindowState> window;
  std::shared_ptr<MainFrameNavigation> navigation;  // the one in progress in this web view
};

// A handler that throws lets the hop go on; so does a step that fails in the signal handlers below.
bool advance(NavigationLease* lease, NavigationStep step, const char* address) {
  auto s = lease->window.lock();
  if (!s || s->destroyed || !s->navigation_handler) return true;
  NavigationHandler handler = s->navigation_handler;  // the handler may replace itself
  NavigationHandler judge = [&](const url::Url& target) {
    return common::guarded([&] { return handler(target); },
                           [&](const std::exception_ptr& e) noexcept {
                             std::fprintf(stderr, "shell: navigation handler of %s failed: %s\n",
                                          s->label.c_str(), common::exception_what(e));
                             return true;
                           });
  };
  return continue_navigation(*lease->navigation, step, address ? address : "", judge);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, NavigationLease* lease) {
  bool go_on = common::guarded(
      [&] {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
          WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
              WEBKIT_NAVIGATION_POLICY_DECISION(decision));
          WebKitURIRequest* request = webkit_navigation_action_get_request(action);
          SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
          const char* destination =
              headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
          if (!webkit_navigation_action_is_redirect(action) ||
              !is_main_frame_destination(destination))
            return true;
          return advance(lease, NavigationStep::RedirectHop, webkit_uri_request_get_uri(request));
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE &&
            webkit_response_policy_decision_is_main_frame_main_resource(
                WEBKIT_RESPONSE_POLICY_DECISION(decision)))
          return advance(lease, NavigationStep::Response, nullptr);
        return true;
      },
      common::report_and_give("shell: judging a navigation failed", true));
  if (go_on) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, NavigationLease* lease) {
  common::guarded(
      [&] {
        if (event == WEBKIT_LOAD_STARTED) advance(lease, NavigationStep::Started, nullptr);
        if (event == WEBKIT_LOAD_REDIRECTED)
          advance(lease, NavigationStep::Redirected, webkit_web_view_get_uri(view));
      },
      common::report("shell: following a navigation failed"));
}

void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                              WebKitURIRequest* request, NavigationLease* lease) {
  common::guarded(
      [&] {
        if (resource == webkit_web_view_get_main_resource(view))
          advance(lease, NavigationStep::FirstRequest, webkit_uri_request_get_uri(request));
      },
      common::report("shell: judging a navigation failed"));
}

}  // namespace

void connect_navigation(const std::shared_ptr<WindowState>& window, WebKitWebView* view) {
  if (!window->navigation_handler) return;
  NavigationLease lease{window, std::make_shared<MainFrameNavigation>()};
  window->signals.push_back(connect(view, "decide-policy", &on_decide_policy, lease));
  window->signals.push_back(connect(view, "load-changed", &on_load_changed, lease));
  window->signals.push_back(
      connect(view, "resource-load-started", &on_resource_load_started, lease));
}

}  // namespace shell::detail
