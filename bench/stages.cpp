// The round trip of a call, stage by stage, from the kernel's timestamps of the engine's own IPC:
// reads `perf script -F comm,pid,tid,time,event,trace` of a trace of sendmsg/recvmsg/write/poll
// (scripts/trace-round-trip) and prints each side's mean time a call in every stage.
//   bench_stages < perf-script.txt
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <numeric>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

enum class Kind { Send, Recv, Wake, Write };

struct Event {
  double us;
  int pid;
  Kind kind;
};

struct Process {
  std::string comm;  // its main thread's
  std::vector<Event> events;
  double first = 0;
};

// The engine's processes talk over their IPC threads; the main threads run the handlers and the
// page's script, woken by the IPC thread and waking it back through an eventfd.
std::map<int, Process> read_trace(std::istream& in) {
  static const std::regex line(R"(^\s*(.+?)\s+(\d+)/(\d+)\s+([\d.]+):\s+syscalls:(\S+):\s*(.*)$)");
  std::map<int, Process> procs;
  std::string text;
  std::smatch m;
  while (std::getline(in, text)) {
    if (!std::regex_match(text, m, line)) continue;
    int pid = std::stoi(m[2]), tid = std::stoi(m[3]);
    double us = std::stod(m[4]) * 1e6;
    const std::string event = m[5];
    bool main = pid == tid;
    Process& p = procs[pid];
    if (main) p.comm = m[1];
    std::optional<Kind> kind;
    if (event == "sys_enter_sendmsg" && !main) kind = Kind::Send;
    if (event == "sys_exit_recvmsg" && !main) {
      long long got = static_cast<long long>(std::stoull(m[6].str(), nullptr, 16));
      if (got > 0) kind = Kind::Recv;
    }
    if ((event == "sys_exit_poll" || event == "sys_exit_ppoll") && main) kind = Kind::Wake;
    if (event == "sys_enter_write" && main) kind = Kind::Write;
    if (kind) p.events.push_back({us, pid, *kind});
  }
  for (auto& [pid, p] : procs)
    if (!p.events.empty()) p.first = p.events.front().us;
  return procs;
}

constexpr const char* STAGES[] = {
    "web -> UI: the call's message",
    "UI: its IPC thread to the main thread",
    "UI: main thread (handler, answer, a turn of the loop)",
    "UI: the main thread to its IPC thread",
    "UI -> web: the answer's message",
    "web: the answer to the next call (both halves, the page)",
};
constexpr int N = 6;

double mean_of(std::vector<double> v) {
  // The first and last twentieth, in the order of the calls, hold the start-up's and the end's
  // messages.
  if (v.size() < 20) return 0;
  size_t cut = v.size() / 20;
  return std::accumulate(v.begin() + cut, v.end() - cut, 0.0) / double(v.size() - 2 * cut);
}

// Cycles of web send -> UI recv -> UI main wakes -> UI main's last write -> UI send -> web recv
// -> web send.
std::vector<double> stages(const Process& ui, const Process& web, size_t* cycles) {
  std::vector<Event> all = ui.events;
  all.insert(all.end(), web.events.begin(), web.events.end());
  std::sort(all.begin(), all.end(), [](const Event& a, const Event& b) { return a.us < b.us; });
  std::vector<std::vector<double>> d(N);
  int state = 0;
  double mark[N + 1] = {};
  *cycles = 0;
  for (const Event& e : all) {
    bool is_ui = e.pid != web.events.front().pid;
    switch (state) {
      case 0:
        if (!is_ui && e.kind == Kind::Send) mark[0] = e.us, state = 1;
        break;
      case 1:
        if (is_ui && e.kind == Kind::Recv) mark[1] = e.us, state = 2;
        break;
      case 2:
        if (is_ui && e.kind == Kind::Wake) mark[2] = e.us, mark[3] = 0, state = 3;
        break;
      case 3:
        if (is_ui && e.kind == Kind::Write) mark[3] = e.us;
        if (is_ui && e.kind == Kind::Send && mark[3] > 0) mark[4] = e.us, state = 4;
        break;
      case 4:
        if (!is_ui && e.kind == Kind::Recv) mark[5] = e.us, state = 5;
        break;
      case 5:
        if (!is_ui && e.kind == Kind::Send) {
          mark[6] = e.us;
          for (int i = 0; i < N; ++i) d[i].push_back(mark[i + 1] - mark[i]);
          ++*cycles;
          mark[0] = e.us;
          state = 1;
        }
        break;
    }
  }
  std::vector<double> out;
  for (auto& v : d) out.push_back(mean_of(v));
  return out;
}

}  // namespace

int main() {
  auto procs = read_trace(std::cin);
  std::vector<const Process*> uis, webs;
  for (const auto& [pid, p] : procs) {
    if (p.events.empty()) continue;
    if (p.comm == "qim-desktop" || p.comm == "bench_bare") uis.push_back(&p);
    if (p.comm == "WebKitWebProces") webs.push_back(&p);
  }
  std::sort(uis.begin(), uis.end(), [](auto* a, auto* b) { return a->first < b->first; });
  // Each UI process with the web process that sent the most while it was receiving.
  struct Side {
    std::string name;
    std::vector<double> means;
    size_t cycles;
  };
  std::vector<Side> sides;
  int bare = 0;
  for (const Process* ui : uis) {
    double from = 1e300, to = 0;
    for (const Event& e : ui->events)
      if (e.kind == Kind::Recv) from = std::min(from, e.us), to = std::max(to, e.us);
    const Process* best = nullptr;
    size_t most = 0;
    for (const Process* web : webs) {
      size_t n = std::count_if(web->events.begin(), web->events.end(), [&](const Event& e) {
        return e.kind == Kind::Send && e.us >= from && e.us <= to;
      });
      if (n > most) most = n, best = web;
    }
    if (!best || most < 1000) continue;
    std::string name = ui->comm == "qim-desktop" ? "ours" : bare++ == 0 ? "bare" : "bare, crossing";
    Side s{name, {}, 0};
    s.means = stages(*ui, *best, &s.cycles);
    sides.push_back(std::move(s));
  }
  if (sides.empty()) {
    std::fprintf(stderr, "bench_stages: no round trips in the trace\n");
    return 1;
  }
  std::printf("| stage, mean a call (us) |");
  for (const Side& s : sides) std::printf(" %s |", s.name.c_str());
  std::printf("\n|---|");
  for (size_t i = 0; i < sides.size(); ++i) std::printf("---|");
  std::printf("\n");
  for (int i = 0; i < N; ++i) {
    std::printf("| %s |", STAGES[i]);
    for (const Side& s : sides) std::printf(" %.1f |", s.means[i]);
    std::printf("\n");
  }
  std::printf("| the whole call |");
  for (const Side& s : sides)
    std::printf(" %.1f |", std::accumulate(s.means.begin(), s.means.end(), 0.0));
  std::printf("\n| calls traced |");
  for (const Side& s : sides) std::printf(" %zu |", s.cycles);
  std::printf("\n");
}
