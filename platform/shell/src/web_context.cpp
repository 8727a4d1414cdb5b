/*
 * Builds the engine's web contexts and works out their settings. The storage bounds become ratios
 * of the capacity of the data folder's volume; a context without a folder keeps the engine's
 * bounds. The memory bound is turned into whole MiB. The sandbox is probed by actually running its
 * launcher once, with the first context, and the answer is kept on the shell for every later
 * context. Each context also gets a handler that cancels every download, so no page writes a file.
 */
#include "web_context.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/guard.hpp"
#include "common/result.hpp"
#include "compat.hpp"
#include "page_guard.hpp"

namespace shell::detail {

namespace {

// Outside text in a line of ours: its first line, short, with control characters shown as '?'.
std::string excerpt(std::string_view text) {
  // find gives npos when there is no newline, and substr then keeps the whole text.
  text = text.substr(0, text.find('\n'));
  std::string out;
  // The cut is at 160 bytes, not characters, and only bytes below 0x20 become '?'.
  for (char c : text.substr(0, 160)) out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  return out;
}

// Returning TRUE ends the destination question, so the engine does not go on to ask where to
// write.
gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer) {
  common::guarded([&] { webkit_download_cancel(download); },
                  common::report("shell: cancelling a download failed"));
  return TRUE;
}

// No page saves a file: whatever starts a download (a link's download attribute, a script, the
// context menu) has it cancelled here, before the engine asks where to write.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  common::guarded(
      [&] {
        // Connected before the cancel, so a destination question still asked for this download is
        // answered by a second cancel.
        g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination),
                         nullptr);
        report_refused_download(webkit_download_get_web_view(download));
        webkit_download_cancel(download);
      },
      common::report("shell: refusing a download failed"));
}

// The size of the volume the folder is on, or the reason it is unknown.
common::Result<guint64> volume_capacity(const std::string& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return common::err(std::string(std::strerror(errno)));
  // Blocks times fragment size gives bytes, for example 1,000,000 blocks of 4096 bytes make
  // 4,096,000,000. Both are widened first, so the product does not overflow a narrower field type.
  return guint64{st.f_blocks} * guint64{st.f_frsize};
}

ContextSettings settings_for(ShellState& shell, const std::optional<std::string>& data_dir) {
  const ContentBounds& bounds = shell.context.content_bounds;
  ContextSettings s;
  // The volume is measured only when there is a folder and at least one storage bound; a failed
  // measurement leaves both ratios unset.
  if (data_dir && (bounds.origin_storage || bounds.total_storage)) {
    auto capacity = volume_capacity(*data_dir);
    if (capacity.ok()) {
      if (bounds.origin_storage)
        s.origin_storage_ratio = storage_ratio(bounds.origin_storage, capacity.value());
      if (bounds.total_storage)
        s.total_storage_ratio = storage_ratio(bounds.total_storage, capacity.value());
    } else {
      std::fprintf(stderr,
                   "shell: the size of the volume of %s is unknown (%s): its pages keep the "
                   "engine's storage bounds\n",
                   data_dir->c_str(), capacity.error().c_str());
    }
  }
  // The bound is cut to whole MiB with a floor of 1: 3 GiB gives 3072, and 512 KiB, which shifts
  // to 0, gives 1.
  if (bounds.web_process_memory)
    s.memory_limit_mib =
        static_cast<guint>(std::max<std::uint64_t>(bounds.web_process_memory >> 20, 1));
  // Probed once per shell; the launcher is not run again for later contexts, and a refusal is
  // printed only once.
  if (!shell.sandbox_starts) {
    auto refused = sandbox_refusal();
    if (refused)
      std::fprintf(
          stderr,
          "shell: the web-process sandbox cannot start here (%s): web pages run without it\n",
          refused->c_str());
    shell.sandbox_starts = !refused;
  }
  s.sandbox = *shell.sandbox_starts;
  return s;
}

}  // namespace

std::optional<std::string> sandbox_refusal() {
  // Both programs must be executable for the current user; the first one that is not gives the
  // refusal, with errno's text.
  for (const char* program : {SANDBOX_LAUNCHER, SANDBOX_BUS_PROXY})
    if (::access(program, X_OK) != 0) return std::string(program) + ": " + std::strerror(errno);
  // A trial run: the launcher binds the root read-only, adds the namespaces and runs "true", dying
  // with this process. The probe succeeds only if that whole setup works.
  std::vector<const char*> argv = {SANDBOX_LAUNCHER, "--ro-bind", "/", "/", "--die-with-parent"};
  for (const char* ns : SANDBOX_NAMESPACES) argv.push_back(ns);
  argv.push_back("true");
  argv.push_back(nullptr);
  gchar* err = nullptr;
  gint status = 0;
  GErrorPtr error;
  // A spawn that cannot start at all gives GLib's message, or a fixed text when there is none.
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                    nullptr, nullptr, nullptr, &err, &status, error.out()))
    return excerpt(error.ptr ? error.ptr->message : "cannot run it");
  GCharPtr said(err);
  // A clean exit means the sandbox can start; standard error is then freed unread by its owner.
  if (g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  // Otherwise the first line of what the launcher wrote is the reason, or "<launcher> failed" when
  // it wrote nothing.
  std::string text = said.ptr && *said.ptr ? excerpt(said.ptr) : "";
  return text.empty() ? std::string(SANDBOX_LAUNCHER) + " failed" : text;
}

GObjectPtr<WebKitWebContext> make_web_context(ShellState& shell,
                                              const std::optional<std::string>& data_dir) {
  // No data folder means a null path, and the second argument is true only then.
  auto context = GObjectPtr<WebKitWebContext>::adopt(new_web_context(
      data_dir ? data_dir->c_str() : nullptr, !data_dir, settings_for(shell, data_dir)));
  // Every context made here refuses downloads; the handler needs no data, since the download
  // carries its own web view.
  g_signal_connect(context.get(), "download-started", G_CALLBACK(&on_download_started), nullptr);
  return context;
}

}  // namespace shell::detail
