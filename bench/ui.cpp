// Figures of the real client under the test X server, each beside the bare engine program.
#include <X11/Xlib.h>
#include <poll.h>

#include <cstdio>
#include <map>
#include <thread>

#include "bench.hpp"
#include "e2e.hpp"
#include "pages.hpp"

namespace bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The sides of a figure on the main page: the client, the bare program, and the bare program
// whose page crosses into a script world of its own to post, as the client's bridge does.
enum class Side { Ours, Bare, Crossing };

// Each run gets a fresh profile, so neither side starts from the other's caches.
e2e::Client start(Side side, std::vector<std::string> args) {
  e2e::ClientOptions o;
  if (side != Side::Ours) o.binary = QIM_BENCH_BARE;
  if (side == Side::Crossing) args.push_back("--crossing");
  o.working_dir = e2e::fresh_dir(side == Side::Ours ? "client" : "bare");
  o.args = std::move(args);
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
  auto c = ours ? start(Side::Ours, {}) : start(Side::Bare, {url});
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

// The same page for every side: the client's bridge when it is there, else the crossing of the
// bare program's page, else its message handler.
const char* kInvoke = R"JS(
const inv = window.__qimShell
  ? function(name, args) { return window.__qimShell.invoke(name, args); }
  : window.__benchCrossing
  ? function(name) { return window.__benchCrossing(name); }
  : function(name) { return window.webkit.messageHandlers.bench.postMessage(name); };
)JS";

// The bare program shows the page in a window of the main window's size, so that neither side's
// memory holds a larger drawing surface than the other's. Each side has a page of its own.
e2e::Client start_on_page(e2e::Service& svc, Side side, const std::string& script) {
  std::string body = std::string(kInvoke) + script;
  if (side == Side::Ours) return e2e::start_client_on_main_page(svc, body);
  const std::string path = side == Side::Bare ? "/bare" : "/crossing";
  e2e::page(svc, path, e2e::test_page(body));
  return start(side, {e2e::service_origin() + path, "1280x800"});
}

// The service keeps every report, so each run reports under a key of its own.
std::string run_key(const std::string& what) {
  return what + "-" + std::to_string(Clock::now().time_since_epoch().count());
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

// One side's run on its own: its window on screen and the start-up settled, 300 warm-up calls,
// then 5000 calls back to back, the time of every call's end kept.
Latency round_trips(e2e::Service& svc, Side side) {
  const std::string key = run_key(side == Side::Ours   ? "rt-ours"
                                  : side == Side::Bare ? "rt-bare"
                                                       : "rt-crossing");
  auto c = start_on_page(svc, side,
                         R"JS(
if (document.visibilityState !== 'visible')
  await Promise.race([sleep(10000), new Promise(function (shown) {
    document.addEventListener('visibilitychange', function () {
      if (document.visibilityState === 'visible') shown();
    });
  })]);
await sleep(1000);
for (let i = 0; i < 300; i++) await inv('get_version', {});
const ends = [performance.now()];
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
  const std::string key = run_key(ours ? "idle-ours" : "idle-bare");
  // One call through each side's message handler, as the client's page reports its load: both
  // sides then hold the engine's script context for messages.
  auto c = start_on_page(svc, ours ? Side::Ours : Side::Bare,
                         "await inv('get_version', {}); await report('" + key + "', 1);");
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
  const Side order[] = {Side::Bare, Side::Crossing, Side::Ours};
  std::map<Side, std::vector<Latency>> runs;
  // One side at a time, the three one after the other, the first turning with each run.
  for (int i = 0; i < std::max(1, o.runs / 2); ++i)
    for (int k = 0; k < 3; ++k) {
      Side side = order[(i + k) % 3];
      runs[side].push_back(round_trips(svc, side));
    }
  auto of = [&](Side side, double Latency::*field) {
    std::vector<double> out;
    for (const Latency& l : runs[side]) out.push_back(l.*field * 1000);
    return out;
  };
  // Each run's mean against the other side's of the same run, which ran just before or after it.
  auto paired = [&](Side a, Side b) {
    std::vector<double> out;
    for (size_t i = 0; i < runs[a].size(); ++i) out.push_back(runs[a][i].mean / runs[b][i].mean);
    return spread(out);
  };
  using L = Latency;
  const Side ours = Side::Ours, bare = Side::Bare, crossing = Side::Crossing;
  row("get_version round trip p50", median(of(ours, &L::p50)), median(of(bare, &L::p50)), "us",
      1.2);
  row("get_version round trip p99", median(of(ours, &L::p99)), median(of(bare, &L::p99)), "us",
      1.2);
  row("get_version round trip mean", median(of(ours, &L::mean)), median(of(bare, &L::mean)), "us",
      1.2);
  row("get_version round trip mean, against the bare program with the same crossing",
      median(of(ours, &L::mean)), median(of(crossing, &L::mean)), "us", 1.2);
  row("the bare program with the same crossing, mean", median(of(crossing, &L::mean)),
      median(of(bare, &L::mean)), "us", 0);
  std::printf(
      "\nround trip, %zu runs a side, mean a call: ours %s us, bare %s us, bare with the "
      "crossing %s us; each run against the others of its round: ours/bare %sx, "
      "ours/crossing %sx, crossing/bare %sx\n\n",
      runs[ours].size(), spread(of(ours, &L::mean)).c_str(), spread(of(bare, &L::mean)).c_str(),
      spread(of(crossing, &L::mean)).c_str(), paired(ours, bare).c_str(),
      paired(ours, crossing).c_str(), paired(crossing, bare).c_str());
  std::fflush(stdout);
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
