// End-to-end harness: a loopback HTTPS test service, the client process, and the X server's view
// of its windows. Every wait is bounded and fails with what it saw.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// Addresses that the test hosts file maps names to (see tests/e2e/CMakeLists.txt).
inline constexpr const char* SERVICE_ADDRESS = "127.0.0.2";
inline constexpr const char* YOUTUBE_ADDRESS = "127.0.0.3";
inline constexpr const char* VK_ADDRESS = "127.0.0.4";
inline constexpr const char* RUTUBE_ADDRESS = "127.0.0.5";

// The service's origin the client was built with, e.g. "https://qim.app".
std::string service_origin();
// Another instance of the service ("https://eu.qim.app"), served by the service's test server.
std::string instance_origin();
// The video site's origin the main window may be sent to by a link ("https://www.youtube.com"),
// served on YOUTUBE_ADDRESS.
std::string youtube_origin();
// The folder holding server.pem / server.key of the test PKI.
std::filesystem::path pki_dir();
// The client binary under test.
std::filesystem::path client_binary();
// The test driver (tests/e2e/driver): the shell with the program's dispatcher and pages.
std::filesystem::path driver_binary();
// A fresh, empty folder for this test under the build folder.
std::filesystem::path fresh_dir(const std::string& name);
// The whole file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);
// Writes the file, making the folders above it that are missing.
void write_file(const std::filesystem::path& path, const std::string& content);

// Polls `done` every 50 ms until it holds or `timeout` passes. True when it held.
bool wait_until(const std::function<bool()>& done, Millis timeout);

// ---- The test service: an HTTPS server on port 443 of one loopback address. ----------------

struct Request {
  std::string method, path, body;
  std::map<std::string, std::string> query;
  std::string host = {};    // the Host header: names that share an address tell apart here
  std::string target = {};  // path and query as sent
  std::map<std::string, std::string> headers = {};  // names in lower case
};
// Writes one piece of a streamed body; false once the client has gone.
using BodyWriter = std::function<bool(std::string_view piece)>;
struct Response {
  int status = 200;
  std::string body;
  std::string content_type = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers = {};  // e.g. Location, Set-Cookie
  // When set, the body's last byte is held back until this returns (it runs on the request's
  // thread), so that answers can be made to end together.
  std::function<void()> before_last_byte = {};
  // When set, the body is sent in chunks as this writes them, instead of `body`; it returns
  // whether the body is complete.
  std::function<bool(const BodyWriter& write)> stream = {};
};
using Handler = std::function<Response(const Request&)>;

struct ServiceImpl;
struct Service {
  std::shared_ptr<ServiceImpl> impl;
};

// Starts listening on address:443 with the test PKI's server certificate. Every request is
// logged; a POST to /report/<key> stores its body under <key>.
Service start_service(const std::string& address = SERVICE_ADDRESS);
// The same service over plain HTTP on address:port.
Service start_plain_service(const std::string& address, int port = 80);
void stop_service(Service& s);
// Serves `handler` for exactly this path (GET and POST); later calls replace it.
void route(Service& s, const std::string& path, Handler handler);
// Serves a fixed HTML page at `path`.
void page(Service& s, const std::string& path, std::string html);
// Waits for the report stored under `key`; fails the calling test on timeout.
std::optional<nlohmann::json> wait_report(Service& s, const std::string& key, Millis timeout);
// The report stored under `key` now, if any (no wait, no failure).
std::optional<nlohmann::json> stored_report(Service& s, const std::string& key);
std::vector<Request> requests(Service& s);
size_t count_requests(Service& s, const std::string& path);

// What the prelude's `call` resolves with for an answer and for an error.
nlohmann::json answer_value(nlohmann::json value);
nlohmann::json answer_error(std::string error);

// A page script prelude: `call(name, args)` resolves {ok, value} or {ok, error}; `report(key,
// value)` posts JSON to /report/<key>. Put it in a <script> before a test's own script.
std::string page_prelude();
// A complete page whose script runs `body` (which may use call/report and await).
std::string test_page(const std::string& body);

// ---- The client process. -------------------------------------------------------------------

struct ClientImpl;
struct Client {
  std::shared_ptr<ClientImpl> impl;
};

struct ClientOptions {
  std::filesystem::path binary = client_binary();
  std::filesystem::path working_dir;  // required
  std::vector<std::string> args = {};
  // "NAME=VALUE", added to or replacing the inherited ones; "NAME" alone takes it away.
  std::vector<std::string> env = {};
  // A command that execs the client after it (its pid stays the client's), e.g. to take rights
  // away from it.
  std::vector<std::string> wrapper = {};
};

// Starts the client with its own HOME and XDG folders under working_dir, the test display and
// WEBKIT_DISABLE_COMPOSITING_MODE=1. Standard error is collected. Killed when the last copy of
// the handle goes (unless it has exited).
Client start_client(ClientOptions options);
int client_pid(const Client& c);
// Everything the client wrote to standard error so far.
std::string client_stderr(const Client& c);
bool wait_stderr(const Client& c, const std::string& text, Millis timeout);
// When the end of the first `text` on standard error was read (the reader wakes as the client
// writes), or nothing while it has not been.
std::optional<std::chrono::steady_clock::time_point> stderr_arrival(const Client& c,
                                                                    const std::string& text);
// The exit status (or 128 + signal), or nothing on timeout.
std::optional<int> wait_exit(const Client& c, Millis timeout);
void kill_client(const Client& c);

// Serves /app (which the client's init script sends on to /auth, no token being stored) and a
// test page running `script` at /auth, then starts the client in a fresh folder: `script` runs
// in the main window's page, where every command is answered.
Client start_client_on_main_page(Service& svc, const std::string& script);

// ---- The X server. --------------------------------------------------------------------------

struct XWindow {
  std::string id;  // "0x..."
  std::string title;
  int width = 0, height = 0;
  bool viewable = false;
};

// Top-level client windows titled `title` of the process `pid` (by _NET_WM_PID).
std::vector<XWindow> x_windows(int pid, const std::string& title);
// Waits for the window of that pid and title with that inner size, on screen (mapped, with
// its window-manager properties set).
std::optional<XWindow> wait_x_window(int pid, const std::string& title, int width, int height,
                                     Millis timeout);
std::optional<XWindow> x_window(int pid, const std::string& title, int width, int height);
// Waits until the splash window of the client `pid` is gone and its main window is on screen.
bool wait_main_window_shown(int pid, Millis timeout);
// `xprop -id` output for the window.
std::string xprop(const std::string& id);
// Saves the root window to `path` (PNG).
bool screenshot(const std::filesystem::path& path);

// Moves the pointer onto the middle of the window `id` and clicks its first button there, as a
// user would (through the X server's test extension).
bool click_window(const std::string& id);
// Moves the pointer onto the window, which then has the keyboard, and presses the space bar.
bool type_into_window(const std::string& id);

// ---- The client's processes. ----------------------------------------------------------------

// The web engine's processes that the client `client` started (through its sandbox too), oldest
// first.
std::vector<int> web_processes(int client);

// Runs a command, returns its standard output.
std::string run_capture(const std::string& command);

}  // namespace e2e
