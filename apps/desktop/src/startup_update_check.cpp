/*
 * After a short delay, moves the splash from step 0 to step 1 and checks for a newer release with
 * a freshly built updater. It logs the outcome and, if a release is found, emits update-available
 * to pages. Step 1 is finished and step 2 started whatever the outcome, errors included.
 */
#include "startup_update_check.hpp"

#include "common/text.hpp"
#include "diagnostics.hpp"
#include "updates/commands.hpp"

namespace desktop {

runtime::Task<void> startup_update_check(shell::WebviewWindow splash, shell::AppHandle app) {
  co_await runtime::sleep(STARTUP_CHECK_DELAY);
  shell::eval_script(splash, "window.__setStep(0, 'done'); window.__setStep(1, 'active');");
  auto up = updates::get_updater(app);
  if (!up.ok()) {
    write_stderr_line("Updater init error: " + up.error());
  } else {
    auto checked = co_await updater::check_update(std::move(*up));
    if (!checked.ok()) {
      write_stderr_line("Update check failed: " + checked.error());
    } else if (!checked->has_value()) {
      write_stderr_line("App is up to date");
    } else {
      // The outer result wraps an optional, so **checked is the release itself.
      const auto& update = **checked;
      // The version is the server's text; the event carries it whole.
      write_stderr_line("Update available: v" + common::excerpt(update.version) + " (current: v" +
                        update.current_version + ")");
      shell::emit_event(app, updates::UPDATE_AVAILABLE,
                        updates::update_info_to_json(updates::update_info_of(update)));
    }
  }
  shell::eval_script(splash, "window.__setStep(1, 'done'); window.__setStep(2, 'active');");
}

}  // namespace desktop
