// The soaks: the client's page makes a long run of mixed commands while its resident memory is
// sampled; after warm-up it must stay within 5% of where it stood. And a long run of pickers,
// ended each of the three ways, while the client's anonymous memory is sampled: what each
// window leaves behind.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "bench.hpp"
#include "e2e.hpp"
#include "sites.hpp"

namespace bench {

using namespace std::chrono_literals;

void soak(const Options& o) {
  auto svc = e2e::start_service();
  const long n = o.soak_calls;
  // Four lanes of sequential calls: get_version, a small vault file, a call missing its
  // argument. Each answer is checked; the page reports progress now and then.
  auto c = e2e::start_client_on_main_page(svc, "const N = " + std::to_string(n) + R"JS(;
const inv = function(name, args) { return window.__qimShell.invoke(name, args); };
await inv('write_vault_file', {path: 'soak/a.txt', content: 'soak file'});
let next = 0, done = 0, bad = 0, first = null;
const t = performance.now();
async function lane() {
  for (let i = next++; i < N; i = next++) {
    let ok;
    try {
      const k = i % 3;
      if (k === 0) ok = (await inv('get_version', {})) === ')JS" QIM_BENCH_VERSION R"JS(';
      else if (k === 1) ok = (await inv('read_vault_file', {path: 'soak/a.txt'})) === 'soak file';
      else ok = await inv('read_vault_file', {}).then(() => false, (e) => typeof e === 'string');
    } catch (e) { ok = false; }
    if (!ok) { bad++; if (first === null) first = i; }
    if (++done % 20000 === 0) report('progress', done);
  }
}
await Promise.all([lane(), lane(), lane(), lane()]);
await report('soak', {done: done, bad: bad, first_bad: first, ms: performance.now() - t});
)JS");
  int pid = e2e::client_pid(c);
  struct Sample {
    long done;
    std::uint64_t kib;
  };
  std::vector<Sample> samples;
  auto t = std::chrono::steady_clock::now();
  // Bounded: 60 s plus 1 ms a call (a call takes about 0.1 ms).
  const double limit = 60 + static_cast<double>(n) * 0.001;
  std::optional<nlohmann::json> result;
  while (!result && seconds_since(t) < limit) {
    std::this_thread::sleep_for(1s);
    auto p = e2e::stored_report(svc, "progress");
    samples.push_back({p ? p->get<long>() : 0, rss_kib(pid)});
    result = e2e::stored_report(svc, "soak");
  }
  if (!result) fail("soak did not finish in " + std::to_string(limit) + " s");
  e2e::kill_client(c);
  e2e::stop_service(svc);
  long done = (*result)["done"].get<long>(), bad = (*result)["bad"].get<long>();
  // Warm-up: the first tenth of the calls.
  std::vector<std::uint64_t> after;
  for (const auto& s : samples)
    if (s.done >= n / 10) after.push_back(s.kib);
  std::printf("soak: %ld calls in %.1f s, %ld answered wrongly", done,
              (*result)["ms"].get<double>() / 1000, bad);
  if (bad) std::printf(" (first at call %s)", (*result)["first_bad"].dump().c_str());
  std::printf("\n");
  if (after.size() < 2) {
    std::printf("soak: too few samples after warm-up to judge memory (raise --soak-calls)\n");
    return;
  }
  double base = static_cast<double>(after.front()) / 1024;
  double top = static_cast<double>(*std::max_element(after.begin(), after.end())) / 1024;
  double last = static_cast<double>(after.back()) / 1024;
  double growth = (top - base) / base * 100;
  std::printf("soak: RSS after warm-up %.1f MiB, highest %.1f MiB, last %.1f MiB: %+.1f%% %s\n",
              base, top, last, growth,
              growth <= 5 && bad == 0 && done == n ? "flat, every call answered (met)" : "MISSED");
  std::fflush(stdout);
}

namespace {

// What the picker's home page does next, set by the main page before each call.
struct PickerSite {
  std::mutex lock;
  std::string next = "link";
  long loads = 0;
};

const char* const kPickerLoop = R"JS(
const LINK = 'https://www.youtube.com/watch?v=dQw4w9WgXcQ';
const open = function(title) {
  return window.__qimShell.invoke('open_provider_browser',
                                  title ? {provider: 'youtube', title: title} : {provider: 'youtube'});
};
const loads = async function() { return (await fetch('/loads')).json(); };
const next = function(kind) { return fetch('/next?kind=' + kind); };
let windows = 0, bad = 0, first = null;
const t = performance.now();
for (let i = 0; i < N; i++) {
  let ok;
  try {
    const kind = i % 3;
    if (kind === 0) {  // ended by a captured link
      await next('link');
      ok = (await open()) === LINK;
      windows += 1;
    } else if (kind === 1) {  // replaced by a second picker, which then captures a link
      await next('stay');
      const before = await loads();
      const replaced = open();
      while ((await loads()) === before) await sleep(10);
      await next('link');
      ok = (await open()) === LINK && (await replaced) === null;
      windows += 2;
    } else {  // closed from outside, as by the window's close button
      await next('stay');
      ok = (await open('close me')) === null;
      windows += 1;
    }
  } catch (e) { ok = false; }
  if (!ok) { bad++; if (first === null) first = i; }
  if (i % 6 === 5) report('progress', windows);
}
await report('pickers', {windows: windows, bad: bad, first_bad: first, ms: performance.now() - t});
)JS";

// The client's heap in use in bytes, as its allocator counts it: malloc_stats() called in the
// client by a debugger writes it to the client's standard error. 0 when it cannot be had.
double heap_in_use(const e2e::Client& c) {
  const std::string mark = "Total (incl. mmap):";
  auto seen = e2e::client_stderr(c).size();
  e2e::run_capture("gdb -p " + std::to_string(e2e::client_pid(c)) +
                   " -batch -nx -ex 'call (void)malloc_stats()'");
  std::string err;
  e2e::wait_until(
      [&] {
        err = e2e::client_stderr(c);
        return err.find("in use bytes", err.find(mark, seen)) != std::string::npos;
      },
      10s);
  auto total = err.find(mark, seen);
  if (total == std::string::npos) return 0;
  auto at = err.find('=', err.find("in use bytes", total));
  return at == std::string::npos ? 0 : std::strtod(err.c_str() + at + 1, nullptr);
}

// Least-squares slope of y over x.
double slope(const std::vector<std::pair<double, double>>& points) {
  double n = static_cast<double>(points.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (auto [x, y] : points) sx += x, sy += y, sxx += x * x, sxy += x * y;
  double d = n * sxx - sx * sx;
  return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

}  // namespace

void picker_soak(const Options& o) {
  auto svc = e2e::start_service();
  auto site = e2e::start_service(e2e::YOUTUBE_ADDRESS);
  auto state = std::make_shared<PickerSite>();
  e2e::route(svc, "/next", [state](const e2e::Request& r) {
    std::lock_guard hold(state->lock);
    state->next = r.query.count("kind") ? r.query.at("kind") : "link";
    return e2e::Response{200, "", "text/plain"};
  });
  e2e::route(svc, "/loads", [state](const e2e::Request&) {
    std::lock_guard hold(state->lock);
    return e2e::Response{200, std::to_string(state->loads), "application/json"};
  });
  e2e::route(site, "/", [state](const e2e::Request&) {
    std::lock_guard hold(state->lock);
    ++state->loads;
    return e2e::Response{
        200,
        e2e::test_page(state->next == "link" ? "location.href = '/watch?v=dQw4w9WgXcQ';" : "")};
  });
  auto c = e2e::start_client_on_main_page(
      svc, "const N = " + std::to_string(o.picker_cycles) + ";\n" + kPickerLoop);
  int pid = e2e::client_pid(c);

  // The user's close button, for the pickers titled so.
  std::atomic<bool> closing{true};
  std::thread closer([&] {
    while (closing) {
      for (const auto& w : e2e::x_windows(pid, "close me"))
        if (w.viewable) picker_e2e::close_like_the_user(w.id);
      std::this_thread::sleep_for(50ms);
    }
  });
  std::vector<std::pair<double, double>> samples;  // windows so far, anonymous memory KiB
  auto t = std::chrono::steady_clock::now();
  const double limit = 120 + static_cast<double>(o.picker_cycles) * 2;
  std::optional<nlohmann::json> result;
  const double warm_up = static_cast<double>(o.picker_cycles) * 4 / 3 / 10;  // a tenth
  double heap_windows = -1, heap_before = 0;
  while (!result && seconds_since(t) < limit) {
    std::this_thread::sleep_for(1s);
    auto p = e2e::stored_report(svc, "progress");
    samples.emplace_back(p ? p->get<double>() : 0, static_cast<double>(anon_kib(pid)));
    if (heap_windows < 0 && samples.back().first >= warm_up) {
      heap_windows = samples.back().first;
      heap_before = heap_in_use(c);
    }
    result = e2e::stored_report(svc, "pickers");
  }
  closing = false;
  closer.join();
  if (!result) fail("the pickers did not finish in " + std::to_string(limit) + " s");
  std::this_thread::sleep_for(10s);  // what stays once the client is idle again
  const double idle = static_cast<double>(anon_kib(pid));
  const double heap_after = heap_in_use(c);
  e2e::kill_client(c);
  e2e::stop_service(site);
  e2e::stop_service(svc);

  const double windows = (*result)["windows"].get<double>();
  const long bad = (*result)["bad"].get<long>();
  std::printf("pickers: %ld cycles, %.0f windows in %.1f s, %ld answered wrongly", o.picker_cycles,
              windows, (*result)["ms"].get<double>() / 1000, bad);
  if (bad) std::printf(" (first at cycle %s)", (*result)["first_bad"].dump().c_str());
  std::printf("\n");
  // Warm-up: the first tenth of the windows.
  std::vector<std::pair<double, double>> after;
  for (const auto& s : samples)
    if (s.first >= windows / 10) after.push_back(s);
  if (after.size() < 3) {
    std::printf("pickers: too few samples after warm-up to judge memory (raise --picker-cycles)\n");
    return;
  }
  double grew = slope(after);
  std::printf(
      "pickers: anonymous memory after warm-up %.1f MiB at %.0f windows, %.1f MiB at %.0f, "
      "%.1f MiB idle 10 s later: %+.1f kB a window\n",
      after.front().second / 1024, after.front().first, after.back().second / 1024,
      after.back().first, idle / 1024, grew * 1.024);
  if (heap_before > 0 && heap_after > 0 && windows > heap_windows) {
    std::printf(
        "pickers: heap in use %.1f MiB at %.0f windows, %.1f MiB idle after %.0f: %+.1f kB "
        "a window\n",
        heap_before / 1048576, heap_windows, heap_after / 1048576, windows,
        (heap_after - heap_before) / (windows - heap_windows) / 1000);
  }
  std::fflush(stdout);
}

}  // namespace bench
