// Test driver linking the shell and the program's dispatcher and pages, for what the shipped
// binary gives a test no way into: calls from windows other than "main", and the embedded pages
// probed from inside the real engine.
//   e2e_driver window LABEL URL   one window labelled LABEL on URL, with the program's dispatcher
//   e2e_driver splash             the program's splash window, with a probe script
//   e2e_driver offline            a window on the offline page, with a probe script
#include <cstdio>
#include <string>

#include "dispatcher.hpp"
#include "pages.hpp"
#include "program.hpp"
#include "startup.hpp"

namespace {

// Reports go to the service's origin; the probes run in data: pages.
std::string probe(const std::string& body) {
  return "(function() {\n"
         "  if (location.protocol !== 'data:') return;\n"
         "  function report(key, v) {\n"
         "    return fetch('" +
         std::string(desktop::build::SERVICE_ORIGIN) +
         "/report/' + key, {method: 'POST', mode: 'no-cors', keepalive: true,\n"
         "                  body: JSON.stringify(v)});\n"
         "  }\n"
         "  function sleep(ms) { return new Promise(function(r) { setTimeout(r, ms); }); }\n"
         "  function $(id) { return document.getElementById(id); }\n"
         "  document.addEventListener('DOMContentLoaded', async function() {\n" +
         body + "\n  });\n})();";
}

const char* SPLASH_PROBE = R"JS(
    function state() {
      return {
        version: document.querySelector('.version').textContent,
        logo: document.querySelector('.logo').textContent,
        steps: [0, 1, 2].map(function(i) {
          var e = $('s' + i);
          return [e.className, e.querySelector('.icon').textContent, e.textContent];
        })
      };
    }
    var initial = state();
    var frames = [];
    for (var t = 0; t < 30; ++t) {
      var f = $('spin').textContent;
      if (frames[frames.length - 1] !== f) frames.push(f);
      await sleep(35);
    }
    window.__setStep(0, 'done');
    window.__setStep(1, 'active');
    window.__setStep(2, 'waiting');
    var stepped = state();
    window.__setStep(2, 'waiting');
    var twice = state();
    window.__setStep(2, 'done');
    await report('splash', {initial: initial, frames: frames, stepped: stepped, twice: twice,
                            done: state()});
)JS";

const char* OFFLINE_PROBE = R"JS(
    function state() {
      return {countdown: $('countdown') ? $('countdown').textContent : null,
              info: $('info').textContent, button: getComputedStyle($('retryBtn')).display,
              spinner: $('spinner').className,
              spinnerShown: getComputedStyle($('spinner')).display !== 'none',
              msg: document.querySelector('.msg').innerText};
    }
    var initial = state();
    await sleep(1150);
    var second = state();
    $('retryBtn').click();
    var clicked = state();
    await report('offline', {initial: initial, second: second, clicked: clicked});
)JS";

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (!(mode == "window" && argc == 4) && mode != "splash" && mode != "offline") {
    std::fprintf(stderr, "usage: e2e_driver window LABEL URL | splash | offline\n");
    return 2;
  }
  shell::AppBuilder builder = shell::new_app_builder();
  shell::set_command_handler(builder, desktop::handle_command);
  shell::set_command_check(builder, desktop::command_refusal);
  shell::set_setup_hook(builder, [&](shell::AppHandle& app) -> common::Result<void> {
    shell::WebviewWindowBuilder w;
    if (mode == "window") {
      w = shell::new_webview_window(app, argv[2], argv[3]);
      shell::set_window_title(w, std::string("driver ") + argv[2]);
    } else if (mode == "splash") {
      auto s = desktop::splash_window(app);
      if (!s.ok()) return common::err(s.error());
      w = std::move(s).value();
      shell::add_initialization_script(w, probe(SPLASH_PROBE), true);
    } else {
      w = shell::new_webview_window(app, "main", desktop::offline_address());
      shell::set_window_title(w, "offline probe");
      shell::add_initialization_script(w, probe(OFFLINE_PROBE), true);
    }
    auto built = shell::build_webview_window(std::move(w));
    if (!built.ok()) return common::err(built.error());
    return {};
  });
  auto app = shell::build_app(std::move(builder),
                              desktop::to_shell_context(desktop::context_build_thread({})));
  if (!app.ok()) desktop::fatal(app.error());
  auto ran = shell::run_app(std::move(app).value());
  if (!ran.ok()) desktop::fatal(ran.error());
  return 0;
}
