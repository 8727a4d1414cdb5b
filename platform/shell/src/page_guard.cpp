/*
 * Connects the signals that keep a web view's page from saving files, opening new windows,
 * printing or gaining permissions, and that watch its web process. guard_page tags the view with
 * its window's label and pushes each connection into the window's signals, so they are
 * disconnected with the window. Each handler gets its own copy of a Lease and reaches the window
 * through live(), so it does nothing once the window is destroyed. A web process that stays
 * unresponsive for UNRESPONSIVE_LIMIT is ended by a one-shot timer, and its end is reported as a
 * WebProcessEnded event.
 */
#include "page_guard.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "common/guard.hpp"
#include "compat.hpp"
#include "internal.hpp"

namespace shell::detail {

namespace {

// The window a web view serves, for the lines about it; a kept private view is named anew by each
// window that takes it.
constexpr const char* WINDOW_LABEL_KEY = "qim-shell-window-label";

// Reads the label guard_page stored on the view; a null view, or one never labeled, is named
// "(none)".
const char* label_of(WebKitWebView* view) {
  auto* label = view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), WINDOW_LABEL_KEY))
                     : nullptr;
  return label ? label : "(none)";
}

// Responses the engine would save rather than show: attachments, and types it cannot show (this
// engine ignores those by itself, but not every version does).
bool would_be_saved(WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  // An unsupported type does not count as a save when the status is 204 No Content.
  if (!webkit_response_policy_decision_is_mime_type_supported(decision) &&
      webkit_uri_response_get_status_code(response) != SOUP_STATUS_NO_CONTENT)
    return true;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* disposition =
      headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  // Only the disposition's type decides: "attachment; filename=a.zip" is saved, "inline" is not.
  return disposition && is_attachment(disposition);
}

// A refused response leaves the frame where it was. A failing check refuses too.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, Lease*) {
  // Other decisions are left alone: returning FALSE lets later handlers and the engine decide.
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // If the check throws, report_and_give yields true, so the response is refused.
  bool refuse =
      common::guarded([&] { return would_be_saved(WEBKIT_RESPONSE_POLICY_DECISION(decision)); },
                      common::report_and_give("shell: judging a response failed", true));
  if (!refuse) return FALSE;
  report_refused_download(view);
  // Ignoring the decision and returning TRUE takes it, so no later handler is asked.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

bool saves_or_opens_a_window(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return true;
    default:
      return false;
  }
}

// Drops those items, and the separators that would then stand at an end or next to another.
void strip_menu(WebKitContextMenu* menu) {
  // Items are removed only after the walk, so the list being walked does not change under it.
  std::vector<WebKitContextMenuItem*> dropped;
  WebKitContextMenuItem* last_kept = nullptr;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item))
      strip_menu(submenu);
    bool separator = webkit_context_menu_item_is_separator(item);
    // A separator with no kept item before it, or right after a kept separator, is dropped. For
    // [Back, sep, Download, sep, Reload]: Download is dropped, then the second sep follows the
    // kept sep and is dropped, leaving Back, sep, Reload.
    if (saves_or_opens_a_window(webkit_context_menu_item_get_stock_action(item)) ||
        (separator && (!last_kept || webkit_context_menu_item_is_separator(last_kept)))) {
      dropped.push_back(item);
      continue;
    }
    last_kept = item;
  }
  // A separator that ends up last is dropped too.
  if (last_kept && webkit_context_menu_item_is_separator(last_kept)) dropped.push_back(last_kept);
  for (auto* item : dropped) webkit_context_menu_remove(menu, item);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         Lease*) {
  common::guarded([&] { strip_menu(menu); },
                  common::report("shell: preparing a context menu failed"));
  return FALSE;
}

// TRUE marks the print request handled, so no print dialog opens.
gboolean on_print(WebKitWebView*, WebKitPrintOperation*, Lease*) {
  return TRUE;  // handled: no dialog
}

// Pointer lock too, which the engine would grant by itself.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, Lease*) {
  // Every permission request is denied, whatever its kind.
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               Lease* lease) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "exceeded its memory limit"
                        : "was terminated";
  common::guarded(
      [&] {
        auto s = live(*lease);
        if (!s) return;
        std::fprintf(stderr, "shell: the web process of window %s %s\n", s->label.c_str(), why);
        // A pending hang timer is dropped, since the process it watched is gone.
        s->hang_timer.reset();
        emit_window_event(*s, WindowEventKind::WebProcessEnded);
      },
      common::report("shell: a web process's end"));
}

gboolean on_hang_limit(gpointer data) {
  common::guarded(
      [&] {
        auto s = live(*static_cast<Lease*>(data));
        if (!s) return;
        // This callback returns G_SOURCE_REMOVE, so the id is forgotten and a later reset() does
        // not remove the source a second time.
        s->hang_timer.forget();  // this source ends with this call
        // A process that answers again by the limit is left running.
        if (webkit_web_view_get_is_web_process_responsive(s->view)) return;
        std::fprintf(stderr, "shell: the web process of window %s stopped answering: it is ended\n",
                     s->label.c_str());
        webkit_web_view_terminate_web_process(s->view);  // reported as its end
      },
      common::report("shell: ending a web process that stopped answering failed"));
  return G_SOURCE_REMOVE;
}

// This is the timeout's destroy notify: it frees the Lease copy made for the timer, whether the
// timer fired or was removed.
void free_lease(gpointer data) {
  common::guarded([&] { delete static_cast<Lease*>(data); },
                  common::report("shell: freeing a window's timer"));
}

void on_responsiveness(WebKitWebView* view, GParamSpec*, Lease* lease) {
  common::guarded(
      [&] {
        auto s = live(*lease);
        if (!s) return;
        // A timer already running is kept, not restarted, so the limit counts from the first
        // unresponsive notice.
        if (webkit_web_view_get_is_web_process_responsive(view)) {
          s->hang_timer.reset();
        } else if (!s->hang_timer) {
          // The timer gets its own Lease copy, because the signal's copy belongs to the connection
          // and can be freed before the timer fires.
          s->hang_timer.id = g_timeout_add_seconds_full(
              G_PRIORITY_DEFAULT, static_cast<guint>(UNRESPONSIVE_LIMIT.count()), &on_hang_limit,
              new Lease(*lease), &free_lease);
        }
      },
      common::report("shell: following a web process's answers failed"));
}

}  // namespace

bool is_attachment(std::string_view disposition) {
  // Text after the first ';' is parameters. The type is trimmed and then compared without case: "
  // Attachment ; filename=a" gives "Attachment", which matches.
  std::string_view type = disposition.substr(0, disposition.find(';'));
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!type.empty() && space(type.front())) type.remove_prefix(1);
  while (!type.empty() && space(type.back())) type.remove_suffix(1);
  return type.size() == 10 && g_ascii_strncasecmp(type.data(), "attachment", 10) == 0;
}

void report_refused_download(WebKitWebView* view) {
  std::fprintf(stderr, "shell: a download in window %s was refused\n", label_of(view));
}

void guard_page(const std::shared_ptr<WindowState>& window, WebKitWebView* view) {
  // The view owns its copy of the label, freed with g_free when the key is set again or the view
  // is finalized. This lets a kept private view carry the label of whichever window took it last.
  g_object_set_data_full(G_OBJECT(view), WINDOW_LABEL_KEY, g_strdup(window->label.c_str()), g_free);
  // One Lease is copied into each connection.
  Lease lease{window};
  auto& signals = window->signals;
  signals.push_back(connect(view, "decide-policy", &on_decide_policy, lease));
  signals.push_back(connect(view, "context-menu", &on_context_menu, lease));
  signals.push_back(connect(view, "print", &on_print, lease));
  signals.push_back(connect(view, "permission-request", &on_permission_request, lease));
  signals.push_back(connect(view, "web-process-terminated", &on_web_process_terminated, lease));
  signals.push_back(connect(view, "notify::is-web-process-responsive", &on_responsiveness, lease));
}

}  // namespace shell::detail
