/*
 * Builds the generated context on a dedicated large-stack thread, converts it into the shell's
 * context, then builds and runs the application with the updater plugin, setup hook and command
 * handlers registered. Any failure on these paths goes through fatal, which ends the process with
 * status 101.
 */
#include "program.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "diagnostics.hpp"
#include "dispatcher.hpp"
#include "os/errors.hpp"
#include "os/thread.hpp"
#include "shell/command.hpp"
#include "startup.hpp"
#include "updates/commands.hpp"

namespace desktop {

// std::_Exit skips atexit handlers and static destructors, so stdout is flushed by hand first to
// keep what was already written.
void fatal(std::string_view message) {
  write_stderr_line(message);
  std::fflush(stdout);
  std::_Exit(101);
}

namespace {

// Carries the input into the thread and the outcome back out: exactly one of result or failure is
// set when the job finishes.
struct ContextJob {
  context::AssetTable assets;
  std::optional<context::GeneratedContext> result;
  std::string failure;
};

// Every exception is caught here so none escapes the thread function; the text is kept for the
// fatal message.
void run_context_job(ContextJob& job) {
  try {
    job.result = context::build_generated_context(std::move(job.assets));
  } catch (const std::exception& e) {
    job.failure = e.what();
  } catch (...) {
    job.failure = "unknown error";
  }
}

}  // namespace

context::GeneratedContext context_build_thread(context::AssetTable assets) {
  ContextJob job{std::move(assets), std::nullopt, {}};
  // job is captured by reference, which relies on run_on_thread waiting for the thread; a nonzero
  // rc means the thread was never created.
  int rc = os::run_on_thread(CONTEXT_THREAD_NAME, CONTEXT_THREAD_STACK,
                             [&job] { run_context_job(job); });
  if (rc != 0) fatal("unable to create thread with 8MiB stack: " + os::os_error_text(rc));
  if (!job.result) fatal("the generated context failed during creation: " + job.failure);
  return std::move(*job.result);
}

shell::ShellContext to_shell_context(context::GeneratedContext ctx) {
  shell::ShellContext s;
  // A missing product name or version becomes an empty string.
  s.product_name = ctx.config.product_name.value_or("");
  s.version = ctx.config.version.value_or("");
  s.identifier = ctx.config.identifier;
  if (ctx.default_window_icon) {
    const auto& icon = *ctx.default_window_icon;
    // The icon's RGBA bytes are copied into the shell's own buffer, and the unsigned dimensions
    // are cast to int.
    s.default_window_icon = {{icon.rgba.begin(), icon.rgba.end()},
                             static_cast<int>(icon.width),
                             static_cast<int>(icon.height)};
  }
  s.plugin_settings = nlohmann::json(ctx.config.plugins);
  s.content_bounds = {ORIGIN_STORAGE_BOUND, TOTAL_STORAGE_BOUND, WEB_PROCESS_MEMORY_BOUND};
  // The check only reads the authority; the shell runs it under its own lock.
  auto authority =
      std::make_shared<const context::AccessAuthority>(std::move(ctx.access_authority));
  // Every copy of this closure shares the one authority moved in above, so the context's authority
  // outlives ctx.
  s.page_call_check = [authority](const shell::PageCall& call) -> std::optional<std::string> {
    context::AccessCall c{call.command, call.window_label, call.webview_label, call.origin};
    return context::page_call_check(*authority, c, shell::CHANNEL_FETCH_COMMAND);
  };
  return s;
}

int main() {
  shell::AppBuilder builder = shell::new_app_builder();
  shell::register_plugin(builder, updates::new_updater_plugin());
  shell::set_setup_hook(builder, setup_app);
  shell::set_command_handler(builder, handle_command);
  shell::set_command_check(builder, command_refusal);
  // The context is built only after the plugin, hooks and checks are registered on the builder,
  // and before build_app consumes both.
  context::GeneratedContext ctx = context_build_thread(context::AssetTable{});
  auto app = shell::build_app(std::move(builder), to_shell_context(std::move(ctx)));
  if (!app.ok()) fatal("error while running the application: " + app.error());
  auto ran = shell::run_app(std::move(app).value());
  if (!ran.ok()) fatal("error while running the application: " + ran.error());
  return 0;
}

}  // namespace desktop
