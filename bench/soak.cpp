// The soak: the client's page makes a long run of mixed commands while its resident memory is
// sampled; after warm-up it must stay within 5% of where it stood.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "bench.hpp"
#include "e2e.hpp"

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

}  // namespace bench
