// Medians, percentiles, process memory and the printed rows.
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bench.hpp"

namespace bench {

// The median is the 50th percentile by nearest rank, so an even count yields the lower middle
// element rather than the mean of the two: {1,2,3,4} gives 2.
double median(std::vector<double> v) {
  return percentile(std::move(v), 50);
}

// Nearest rank: rank = ceil(p/100 * n), clamped to 1..n, then index rank-1. For p=99 and n=5000,
// rank is 4950 and the result is v[4949]. For p=0 the rank clamps to 1, giving the minimum.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto rank = static_cast<size_t>(std::ceil(p / 100 * static_cast<double>(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

// Formats the smallest and largest values as "lo-hi" to three decimals. An empty set gives "-".
std::string spread(std::vector<double> v) {
  if (v.empty()) return "-";
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.3f-%.3f", *lo, *hi);
  return text;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

namespace {
// Returns the number after the first line starting with field. It returns 0 when the file cannot
// be opened, for example after the process has ended, or when no line matches, so callers read 0
// as no value.
std::uint64_t status_kib(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + field.size(), nullptr, 10);
  }
  return 0;
}
}  // namespace

std::uint64_t rss_kib(int pid) {
  return status_kib(pid, "VmRSS:");
}

std::uint64_t anon_kib(int pid) {
  return status_kib(pid, "RssAnon:");
}

double time_command(const std::string& command) {
  auto t = std::chrono::steady_clock::now();
  int rc = std::system(command.c_str());
  double s = seconds_since(t);
  // The run fails if system could not run the command, if the command ended by a signal, or if it
  // exited with a nonzero status.
  if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) fail("command failed: " + command);
  return s;
}

void row(const std::string& figure, double ours, double base, const std::string& unit,
         double target_ratio) {
  // A base of 0 or below gives a ratio of 0, which then counts as met against any positive target.
  double ratio = base > 0 ? ours / base : 0;
  char target[64] = "none (for reference)";
  if (target_ratio > 0) {
    std::snprintf(target, sizeof target, "<= %.2fx %s", target_ratio,
                  ratio <= target_ratio ? "met" : "MISSED");
  }
  std::printf("| %s | %.3f %s | %.3f %s | %.3fx | %s |\n", figure.c_str(), ours, unit.c_str(), base,
              unit.c_str(), ratio, target);
  // Flushing prints each row as soon as it is measured, before the next figure starts.
  std::fflush(stdout);
}

// Never returns. It exits with status 1 after printing the message.
void fail(const std::string& what) {
  std::fprintf(stderr, "qim_bench: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace bench
