#include "sites.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <sstream>

namespace picker_e2e {
namespace {

// A plain stand-in for a video service's page: a few cards, nothing of the real site.
std::string home_html(const std::string& key, int n) {
  std::string cards;
  for (int i = 1; i <= 6; ++i) {
    cards +=
        "<div class=card><div class=thumb></div><p>Test video " + std::to_string(i) + "</p></div>";
  }
  // The script reads cookie and stored login before setting them, so a report's found values show
  // what earlier loads left. Its key, e.g. "home-vk-2" for vk's second load, is the one wait_home
  // waits for. An empty /gate answer leaves the page where it is.
  return "<!DOCTYPE html><html><head><meta charset=utf-8><title>" + key +
         " test site</title><style>"
         "body{font:15px sans-serif;margin:0;background:#f4f4f5;color:#18181b}"
         "header{background:#27272a;color:#fafafa;padding:14px 24px;font-size:20px}"
         ".grid{display:grid;grid-template-columns:repeat(3,1fr);gap:18px;padding:24px}"
         ".card{background:#fff;border-radius:8px;overflow:hidden;box-shadow:0 1px 3px #0002}"
         ".thumb{height:150px;background:linear-gradient(135deg,#a1a1aa,#52525b)}"
         ".card p{margin:10px 12px}</style></head><body><header>Local stand-in for " +
         key + "</header><div class=grid>" + cards + "</div><script>" + page_prelude() +
         "\n(async function() {\n"
         "  var found = {ua: navigator.userAgent, cookie: document.cookie,\n"
         "               stored: localStorage.getItem('picker-login')};\n"
         "  document.cookie = 'login=1; max-age=3600; path=/';\n"
         "  localStorage.setItem('picker-login', 'yes');\n"
         "  found.cookie_left = document.cookie;\n"
         "  found.stored_left = localStorage.getItem('picker-login');\n"
         "  await report('home-" +
         key + "-" + std::to_string(n) +
         "', found);\n"
         "  var next = await (await fetch('/gate')).text();\n"
         "  if (next) location.href = next;\n"
         "})();\n</script></body></html>";
}

Site start_site(const std::string& key, const std::string& host, const std::string& home_path,
                const char* address) {
  // gate and loads are shared pointers so the route lambdas keep working on the same state after
  // the Site is returned by value.
  Site s{key,
         host,
         home_path,
         start_service(address),
         std::make_shared<Gate>(),
         std::make_shared<int>(0)};
  auto loads = s.loads;
  // Pre-increment makes the first load n = 1, matching wait_home's count.
  route(s.service, home_path, [key, loads](const Request&) {
    return Response{200, home_html(key, ++*loads)};
  });
  // With no "to" query the redirect goes to "/".
  route(s.service, "/hop", [](const Request& r) {
    auto to = r.query.find("to");
    return Response{302, "", "text/plain", {{"Location", to == r.query.end() ? "/" : to->second}}};
  });
  route(s.service, "/gate", [gate = s.gate](const Request&) {
    std::unique_lock hold(gate->lock);
    // The predicate handles an address pushed before this request arrived and spurious wakeups;
    // after 20 s with none the answer is an empty body.
    if (!gate->ready.wait_for(hold, 20s, [&] { return !gate->next.empty(); }))
      return Response{200, ""};
    // Addresses are taken first in, first out, one per request.
    std::string next = gate->next.front();
    gate->next.pop_front();
    return Response{200, next, "text/plain"};
  });
  return s;
}

}  // namespace

Sites start_sites() {
  Sites s{start_service(SERVICE_ADDRESS),
          start_site("youtube", "www." QIM_YOUTUBE_HOST, "/", YOUTUBE_ADDRESS),
          start_site("vk", QIM_VK_HOST, "/video", VK_ADDRESS),
          start_site("rutube", QIM_RUTUBE_HOST, "/", RUTUBE_ADDRESS)};
  page(s.main, "/app", "<html><body>app</body></html>");
  return s;
}

void open_gate(Site& site, const std::string& address) {
  {
    // Push under the lock and notify after releasing it; notify_all wakes every waiting handler,
    // but with one address only the first to lock takes it and the rest wait again.
    std::lock_guard hold(site.gate->lock);
    site.gate->next.push_back(address);
  }
  site.gate->ready.notify_all();
}

void main_script(Sites& sites, const std::string& script) {
  page(sites.main, "/auth", test_page(script));
}

std::optional<nlohmann::json> wait_home(Site& site, int n, Millis timeout) {
  return wait_report(site.service, "home-" + site.key + "-" + std::to_string(n), timeout);
}

std::vector<PickerWindow> picker_windows(int pid) {
  // Captures the window id and the width and height from the "WxH+" geometry.
  static const std::regex line_re(R"re(^\s*(0x[0-9a-f]+) .*\s(\d+)x(\d+)\+)re");
  static const std::regex pid_re(R"(_NET_WM_PID\(CARDINAL\) = (\d+))");
  static const std::regex name_re(R"re(_NET_WM_NAME\(UTF8_STRING\) = "(.*)")re");
  std::vector<PickerWindow> out;
  std::istringstream lines(run_capture("xwininfo -root -children"));
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, line_re)) continue;
    if (std::stoi(m[2]) != kWidth || std::stoi(m[3]) != kHeight) continue;
    std::string id = m[1];
    // xprop runs under a UTF-8 locale so the title is read as UTF-8.
    std::string props = run_capture("LC_ALL=C.UTF-8 xprop -id " + id + " _NET_WM_PID _NET_WM_NAME");
    std::smatch p, t;
    // Windows with no pid or another process's pid are skipped.
    if (!std::regex_search(props, p, pid_re) || std::stoi(p[1]) != pid) continue;
    // The title stays empty when the window has no _NET_WM_NAME.
    PickerWindow w{id, std::regex_search(props, t, name_re) ? t[1].str() : "", false};
    w.viewable =
        run_capture("xwininfo -id " + id).find("Map State: IsViewable") != std::string::npos;
    out.push_back(w);
  }
  return out;
}

std::optional<PickerWindow> wait_picker(int pid, const std::string& title, Millis timeout) {
  std::vector<PickerWindow> seen;
  // Succeeds only with exactly one mapped window titled `title`; otherwise it records a test
  // failure listing the last titles seen and returns nullopt.
  bool one = wait_until(
      [&] {
        seen = picker_windows(pid);
        return seen.size() == 1 && seen[0].title == title && seen[0].viewable;
      },
      timeout);
  if (one) return seen[0];
  std::string titles;
  for (const auto& w : seen) titles += " \"" + w.title + "\"";
  ADD_FAILURE() << "expected one picker titled \"" << title << "\", saw" << titles;
  return std::nullopt;
}

bool wait_gone(const std::string& id, Millis timeout) {
  // Matching the id followed by a space keeps 0x1a from matching 0x1a2.
  return wait_until(
      [&] { return run_capture("xwininfo -root -children").find(id + " ") == std::string::npos; },
      timeout);
}

std::string hop_to(const std::string& address) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out = "/hop?to=";
  for (unsigned char c : address) {
    // Every byte but the unreserved characters is escaped, e.g. ':' becomes %3A and '/' %2F, so
    // the whole address stays one query value.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

size_t requests_for(Site& site, const std::string& host, const std::string& target) {
  size_t n = 0;
  // Each matching request adds the bool's 1.
  for (const auto& r : requests(site.service)) n += r.host == host && r.target == target;
  return n;
}

bool wait_no_picker(int pid, Millis timeout) {
  return wait_until([&] { return picker_windows(pid).empty(); }, timeout);
}

}  // namespace picker_e2e
