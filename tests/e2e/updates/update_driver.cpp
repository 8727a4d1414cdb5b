// The client exactly as main builds it, except that the updater trusts the public key given as
// the first argument (standard base64 of a minisign public-key file). The release key's secret is
// not available to tests, so installing a package signed by a test key needs this way in.
//   update_driver PUBKEY_BASE64 [ARGS...]
#include <cstdio>
#include <string>

#include "dispatcher.hpp"
#include "os/processes.hpp"
#include "program.hpp"
#include "startup.hpp"
#include "updates/commands.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: update_driver PUBKEY_BASE64 [ARGS...]\n");
    return 2;
  }
  os::init_args(argc, argv);
  shell::AppBuilder builder = shell::new_app_builder();
  shell::register_plugin(builder, updates::new_updater_plugin());
  shell::set_setup_hook(builder, desktop::setup_app);
  shell::set_command_handler(builder, desktop::handle_command);
  shell::set_command_check(builder, desktop::command_refusal);
  shell::ShellContext ctx = desktop::to_shell_context(desktop::context_build_thread({}));
  ctx.plugin_settings["updater"]["pubkey"] = argv[1];
  auto app = shell::build_app(std::move(builder), std::move(ctx));
  if (!app.ok()) desktop::fatal("error while running the application: " + app.error());
  auto ran = shell::run_app(std::move(app).value());
  if (!ran.ok()) desktop::fatal("error while running the application: " + ran.error());
  return 0;
}
