// The bench program's pieces: each figure is a function printing its row.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Options {
  int runs = 5;  // runs per side of a timed figure; the median counts
  long soak_calls = 1000000;
  long picker_cycles = 240;  // of the picker soak: 320 windows
};

// ---- Figures (ui.cpp: in the real client under the test X server; data.cpp: in process). ----
void splash_figure(const Options& o);
void round_trip_figure(const Options& o);
void idle_rss_figure(const Options& o);
void soak(const Options& o);
void picker_soak(const Options& o);
void list_vault_figure(const Options& o);
void write_vault_figure(const Options& o);
void verify_figure(const Options& o);
void download_figure(const Options& o);

// ---- Helpers (stats.cpp). ----
double median(std::vector<double> v);
double percentile(std::vector<double> v, double p);  // p in [0, 100], nearest rank
std::string spread(std::vector<double> v);           // "lowest-highest", three decimals
double seconds_since(std::chrono::steady_clock::time_point t);
// Resident set of a process in KiB ("VmRSS"), 0 when it is gone.
std::uint64_t rss_kib(int pid);
// Its anonymous resident memory in KiB ("RssAnon"): heap, stacks and the like, no files.
std::uint64_t anon_kib(int pid);
// Wall seconds of `command` run through the shell; fails the run when it fails.
double time_command(const std::string& command);
// Prints one table row: the figure, ours, the baseline, the ratio and whether the target holds
// (a target of 0: a baseline for reference only).
void row(const std::string& figure, double ours, double base, const std::string& unit,
         double target_ratio);
[[noreturn]] void fail(const std::string& what);

}  // namespace bench
