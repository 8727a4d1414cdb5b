// Figures of the real client under the test X server, each beside the bare engine program.
#include <X11/Xlib.h>
#include <poll.h>

#include <cstdio>
#include <thread>

#include "bench.hpp"
#include "e2e.hpp"
#include "pages.hpp"

namespace bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each run gets a fresh profile, so neither side starts from the other's caches.
e2e::Client start(bool ours, const std::vector<std::string>& args) {
  e2e::ClientOptions o;
  if (!ours) o.binary = QIM_BENCH_BARE;
  o.working_dir = e2e::fresh_dir(ours ? "client" : "bare");
  o.args = args;
  return e2e::start_client(std::move(o));
}

void stop(e2e::Client& c) {
  e2e::kill_client(c);
  e2e::wait_exit(c, 10s);
}

// Seconds from exec to the X server mapping a 400x280 top-level window.
double time_to_mapped(bool ours, const std::string& url) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) fail("no X display");
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);
  auto t = Clock::now();
  auto c = start(ours, ours ? std::vector<std::string>{} : std::vector<std::string>{url});
  double secs = -1;
  std::string seen;
  while (secs < 0 && seconds_since(t) < 30) {
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    if (XPending(d) == 0) ::poll(&p, 1, 100);
    while (secs < 0 && XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != MapNotify || ev.xmap.event != root) continue;
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, ev.xmap.window, &a)) continue;
      if (a.width == 400 && a.height == 280) {
        secs = seconds_since(t);
      } else {
        seen += " " + std::to_string(a.width) + "x" + std::to_string(a.height);
      }
    }
  }
  XCloseDisplay(d);
  stop(c);
  if (secs < 0) fail("no 400x280 window mapped within 30 s; saw" + seen);
  return secs;
}

// The same page for both sides: the client's bridge when it is there, else the bare program's
// message handler.
const char* kInvoke = R"JS(
const inv = window.__qimShell
  ? function(name, args) { return window.__qimShell.invoke(name, args); }
  : function(name) { return window.webkit.messageHandlers.bench.postMessage(name); };
)JS";

// The bare program shows the page in a window of the main window's size, so that neither side's
// memory holds a larger drawing surface than the other's.
e2e::Client start_on_page(e2e::Service& svc, bool ours, const std::string& script) {
  std::string body = std::string(kInvoke) + script;
  if (ours) return e2e::start_client_on_main_page(svc, body);
  e2e::page(svc, "/bare", e2e::test_page(body));
  return start(false, {e2e::service_origin() + "/bare", "1280x800"});
}

nlohmann::json wait_for(e2e::Service& svc, e2e::Client& c, const std::string& key,
                        std::chrono::milliseconds timeout) {
  auto got = e2e::wait_report(svc, key, timeout);
  if (!got) fail("no report " + key + "; stderr: " + e2e::client_stderr(c));
  if (got->is_object() && got->contains("error")) fail(key + ": " + got->dump());
  return *got;
}

// The page's clock is coarse (a millisecond), finer than most calls. The calls run back to back,
// so the calls ending on one tick share the time since the previous tick with an ending call.
std::vector<double> per_call(const std::vector<double>& ends) {
  std::vector<double> out;
  size_t i = 1;
  double last = ends.empty() ? 0 : ends[0];
  while (i < ends.size()) {
    size_t j = i;
    while (j < ends.size() && ends[j] == ends[i]) ++j;
    double share = (ends[i] - last) / static_cast<double>(j - i);
    out.insert(out.end(), j - i, share);
    last = ends[i];
    i = j;
  }
  return out;
}

struct Latency {
  double p50 = 0, p99 = 0, mean = 0;
};

Latency round_trips(e2e::Service& svc, bool ours) {
  const std::string key = ours ? "rt-ours" : "rt-bare";
  auto c = start_on_page(svc, ours,
                         R"JS(
for (let i = 0; i < 300; i++) await inv('get_version', {});
const ends = [];
let t = performance.now();
ends.push(t);
for (let i = 0; i < 5000; i++) {
  const v = await inv('get_version', {});
  ends.push(performance.now());
  if (v !== ')JS" QIM_BENCH_VERSION R"JS(') { await report(')JS" +
                             key + R"JS(', {error: String(v)}); return; }
}
await report(')JS" + key + R"JS(', ends);
)JS");
  auto s = per_call(wait_for(svc, c, key, 120s).get<std::vector<double>>());
  stop(c);
  double sum = 0;
  for (double x : s) sum += x;
  return {percentile(s, 50), percentile(s, 99),
          s.empty() ? 0 : sum / static_cast<double>(s.size())};
}

std::uint64_t idle_rss(e2e::Service& svc, bool ours) {
  const std::string key = ours ? "idle-ours" : "idle-bare";
  // One call through each side's message handler, as the client's page reports its load: both
  // sides then hold the engine's script context for messages.
  auto c =
      start_on_page(svc, ours, "await inv('get_version', {}); await report('" + key + "', 1);");
  wait_for(svc, c, key, 60s);
  std::this_thread::sleep_for(5s);
  auto kib = rss_kib(e2e::client_pid(c));
  stop(c);
  if (kib == 0) fail("the process ended before its memory was read");
  return kib;
}

}  // namespace

void splash_figure(const Options& o) {
  auto svc = e2e::start_service();
  e2e::page(svc, "/app", "<html><body>app</body></html>");
  const std::string url = desktop::splash_address();
  std::vector<double> ours, bare;
  time_to_mapped(true, url);  // the first start warms the disk cache for both
  for (int i = 0; i < o.runs; ++i) {
    bare.push_back(time_to_mapped(false, url));
    ours.push_back(time_to_mapped(true, url));
  }
  row("exec -> splash mapped", median(ours) * 1000, median(bare) * 1000, "ms", 1.15);
  e2e::stop_service(svc);
}

void round_trip_figure(const Options& o) {
  auto svc = e2e::start_service();
  std::vector<double> o50, o99, b50, b99, om, bm;
  for (int i = 0; i < std::max(1, o.runs / 2); ++i) {
    auto b = round_trips(svc, false);
    auto r = round_trips(svc, true);
    b50.push_back(b.p50), b99.push_back(b.p99), o50.push_back(r.p50), o99.push_back(r.p99);
    bm.push_back(b.mean), om.push_back(r.mean);
  }
  row("get_version round trip p50", median(o50) * 1000, median(b50) * 1000, "us", 1.2);
  row("get_version round trip p99", median(o99) * 1000, median(b99) * 1000, "us", 1.2);
  row("get_version round trip mean", median(om) * 1000, median(bm) * 1000, "us", 1.2);
  e2e::stop_service(svc);
}

void idle_rss_figure(const Options& o) {
  auto svc = e2e::start_service();
  std::vector<double> ours, bare;
  for (int i = 0; i < std::max(1, o.runs / 2); ++i) {
    bare.push_back(static_cast<double>(idle_rss(svc, false)) / 1024);
    ours.push_back(static_cast<double>(idle_rss(svc, true)) / 1024);
  }
  row("idle RSS after start-up", median(ours), median(bare), "MiB", 1.1);
  e2e::stop_service(svc);
}

}  // namespace bench
