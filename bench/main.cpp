// qim_bench: every figure of the client beside its baseline, measured in one run.
//   qim_bench [--runs N] [--soak-calls N] [--picker-cycles N] [FIGURE...]
// FIGURE: splash round-trip idle-rss list-vault write-vault verify download soak pickers
// (default: all).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench.hpp"

int main(int argc, char** argv) {
  bench::Options o;
  std::vector<std::string> chosen;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--runs" || a == "--soak-calls" || a == "--picker-cycles") && i + 1 < argc) {
      long v = std::strtol(argv[++i], nullptr, 10);
      if (v <= 0) bench::fail(a + " wants a positive count");
      if (a == "--runs")
        o.runs = static_cast<int>(v);
      else if (a == "--soak-calls")
        o.soak_calls = v;
      else
        o.picker_cycles = v;
    } else {
      chosen.push_back(a);
    }
  }
  const std::vector<std::pair<std::string, std::function<void(const bench::Options&)>>> figures = {
      {"splash", bench::splash_figure},
      {"round-trip", bench::round_trip_figure},
      {"idle-rss", bench::idle_rss_figure},
      {"list-vault", bench::list_vault_figure},
      {"write-vault", bench::write_vault_figure},
      {"verify", bench::verify_figure},
      {"download", bench::download_figure},
      {"soak", bench::soak},
      {"pickers", bench::picker_soak},
  };
  if (chosen.empty())
    for (const auto& f : figures) chosen.push_back(f.first);
  std::printf("| figure | ours | baseline | ratio | target |\n|---|---|---|---|---|\n");
  for (const auto& name : chosen) {
    auto f = std::find_if(figures.begin(), figures.end(), [&](auto& x) { return x.first == name; });
    if (f == figures.end()) bench::fail("unknown figure " + name);
    f->second(o);
  }
  return 0;
}
