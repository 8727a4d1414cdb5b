// Figures of the real client under the test X server, each beside the bare engine program.
#include <X11/Xlib.h>
#include <poll.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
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
  static int runs = 0;
  return what + "-" + std::to_string(++runs);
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
  std::vector<double> chunk_means;  // in the order of the turns
};

// The sides of a run take turns: each page asks the service for its turn before each chunk of
// calls, and the bench grants one turn at a time, so the three share the machine's moments alike.
struct Turns {
  std::mutex lock;
  std::condition_variable changed;
  std::map<std::string, int> asked, granted;
  bool over = false;
};

constexpr int CHUNKS = 25, CHUNK_CALLS = 200;

// Its page: once its window is on screen and the start-up has settled, 300 warm-up calls, then a
// chunk of calls at each turn, the time of every call's end kept.
std::string round_trip_page(const std::string& key) {
  return R"JS(
if (document.visibilityState !== 'visible')
  await Promise.race([sleep(10000), new Promise(function (shown) {
    document.addEventListener('visibilitychange', function () {
      if (document.visibilityState === 'visible') shown();
    });
  })]);
await sleep(1000);
for (let i = 0; i < 300; i++) await inv('get_version', {});
const chunks = [];
while ((await (await fetch('/turn/)JS" +
         key + R"JS(', {cache: 'no-store'})).text()) === 'go') {
  const ends = [performance.now()];
  for (let i = 0; i < )JS" +
         std::to_string(CHUNK_CALLS) + R"JS(; i++) {
    const v = await inv('get_version', {});
    ends.push(performance.now());
    if (v !== ')JS" QIM_BENCH_VERSION R"JS(') { await report(')JS" +
         key + R"JS(', {error: String(v)}); return; }
  }
  chunks.push(ends);
}
await report(')JS" +
         key + R"JS(', chunks);
)JS";
}

// One run: the three sides side by side, CHUNKS turns each, the order turning with the chunk.
std::map<Side, Latency> round_trip_run(e2e::Service& svc, int run) {
  auto turns = std::make_shared<Turns>();
  const Side sides[] = {Side::Bare, Side::Crossing, Side::Ours};
  std::map<Side, std::string> keys;
  std::map<Side, e2e::Client> clients;
  for (Side side : sides) {
    const std::string key = keys[side] = run_key(side == Side::Ours   ? "rt-ours"
                                                 : side == Side::Bare ? "rt-bare"
                                                                      : "rt-crossing");
    e2e::route(svc, "/turn/" + key, [turns, key](const e2e::Request&) {
      std::unique_lock hold(turns->lock);
      int mine = ++turns->asked[key];
      turns->changed.notify_all();
      turns->changed.wait(hold, [&] { return turns->over || turns->granted[key] >= mine; });
      return e2e::Response{200, turns->granted[key] >= mine ? "go" : "over", "text/plain"};
    });
    clients.emplace(side, start_on_page(svc, side, round_trip_page(key)));
  }
  // Until the side's page has asked for its n-th turn: the turn before it is done.
  auto wait_asked = [&](Side side, int n) {
    std::unique_lock hold(turns->lock);
    if (!turns->changed.wait_for(hold, 120s, [&] { return turns->asked[keys[side]] >= n; }))
      fail("no turn asked for by " + keys[side] +
           "; report: " + e2e::stored_report(svc, keys[side]).value_or("none").dump() +
           "; stderr: " + e2e::client_stderr(clients.at(side)));
  };
  for (Side side : sides) wait_asked(side, 1);
  for (int c = 0; c < CHUNKS; ++c) {
    for (int k = 0; k < 3; ++k) {
      Side side = sides[(run + c + k) % 3];
      {
        std::lock_guard hold(turns->lock);
        turns->granted[keys[side]]++;
      }
      turns->changed.notify_all();
      wait_asked(side, c + 2);
    }
  }
  {
    std::lock_guard hold(turns->lock);
    turns->over = true;
  }
  turns->changed.notify_all();
  std::map<Side, Latency> out;
  for (Side side : sides) {
    std::vector<double> s, means;
    for (const auto& chunk : wait_for(svc, clients.at(side), keys[side], 60s)) {
      auto ends = chunk.get<std::vector<double>>();
      auto calls = per_call(ends);
      s.insert(s.end(), calls.begin(), calls.end());
      means.push_back((ends.back() - ends.front()) / static_cast<double>(ends.size() - 1));
    }
    stop(clients.at(side));
    double sum = 0;
    for (double x : s) sum += x;
    out[side] = {percentile(s, 50), percentile(s, 99),
                 s.empty() ? 0 : sum / static_cast<double>(s.size()), std::move(means)};
  }
  return out;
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
  std::vector<Latency> ours, bare, crossing;
  for (int i = 0; i < std::max(1, o.runs / 2); ++i) {
    auto run = round_trip_run(svc, i);
    ours.push_back(run[Side::Ours]);
    bare.push_back(run[Side::Bare]);
    crossing.push_back(run[Side::Crossing]);
  }
  auto of = [](const std::vector<Latency>& v, double Latency::*field) {
    std::vector<double> out;
    for (const Latency& l : v) out.push_back(l.*field * 1000);
    return out;
  };
  // Paired: the ratio of each chunk's mean to the other side's chunk of the same turn, which ran
  // a moment before or after it.
  auto paired = [&](const std::vector<Latency>& a, const std::vector<Latency>& b) {
    std::vector<double> out;
    for (size_t i = 0; i < a.size(); ++i)
      for (size_t c = 0; c < a[i].chunk_means.size(); ++c)
        out.push_back(a[i].chunk_means[c] / b[i].chunk_means[c]);
    return out;
  };
  auto quartiles = [](const std::vector<double>& v) {
    char text[80];
    std::snprintf(text, sizeof text, "%.3fx (quartiles %.3f-%.3f)", median(v), percentile(v, 25),
                  percentile(v, 75));
    return std::string(text);
  };
  using L = Latency;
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
      "crossing %s us\nthe %zu turns of %d calls, each side's mean against the other's of the "
      "same turn: ours against bare %s, against the crossing %s; the crossing against bare %s\n\n",
      ours.size(), spread(of(ours, &L::mean)).c_str(), spread(of(bare, &L::mean)).c_str(),
      spread(of(crossing, &L::mean)).c_str(), paired(ours, bare).size(), CHUNK_CALLS,
      quartiles(paired(ours, bare)).c_str(), quartiles(paired(ours, crossing)).c_str(),
      quartiles(paired(crossing, bare)).c_str());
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
