// The service and the three video services for the picker tests, and the X-side helpers: picker
// windows by size, their UTF-8 titles, and a close as the user's close button sends it.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "e2e.hpp"

namespace picker_e2e {

using namespace e2e;

inline constexpr int kWidth = 1100, kHeight = 760;

// Where a waiting video-service page goes next: the test pushes addresses, each page load takes
// one (its GET /gate blocks until there is one).
struct Gate {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::string> next;
};

struct Site {
  std::string key;        // "youtube", "vk", "rutube"
  std::string host;       // the home page's host
  std::string home_path;  // "/" or "/video"
  Service service;
  std::shared_ptr<Gate> gate;
  std::shared_ptr<int> loads;  // home page loads so far
};

struct Sites {
  Service main;
  Site youtube, vk, rutube;
};

// Starts the four services. Each home page reports under "home-<key>-<n>" (n counting its loads
// from 1) what it found (user agent, cookie, stored login) and what it left (a cookie and a
// stored login), then asks its gate where to go. Every site answers /hop (see hop_to).
Sites start_sites();

// Lets the next waiting page of `site` go to `address`.
void open_gate(Site& site, const std::string& address);

// The main window's landing page (/auth) runs `script` (prelude helpers available).
void main_script(Sites& sites, const std::string& script);

// The report of the n-th home page load of `site`.
std::optional<nlohmann::json> wait_home(Site& site, int n, Millis timeout = 20s);

struct PickerWindow {
  std::string id;
  std::string title;  // _NET_WM_NAME, UTF-8
  bool viewable = false;
};

// Top-level windows of `pid` with the picker's size.
std::vector<PickerWindow> picker_windows(int pid);
// Waits until the picker windows of `pid` are exactly one, titled `title`.
std::optional<PickerWindow> wait_picker(int pid, const std::string& title, Millis timeout = 15s);
// Waits until the window `id` is gone.
bool wait_gone(const std::string& id, Millis timeout = 10s);
// A first hop of `site` that is no video link: its /hop answers a redirect to `address`.
std::string hop_to(const std::string& address);
// How many requests for `target` (path and query as sent) under the name `host` reached `site`.
size_t requests_for(Site& site, const std::string& host, const std::string& target);
// Waits until `pid` has no picker window.
bool wait_no_picker(int pid, Millis timeout = 10s);

// Sends WM_DELETE_WINDOW, as a window manager does for the close button.
bool close_like_the_user(const std::string& id);

}  // namespace picker_e2e
