/*
 * Serves a page that makes a fixed series of download attempts and lets the test step through them
 * one refusal at a time. serve_download_attempts registers /attempts, /dl, /slow-file and
 * /attempts-gate on a Service and returns shared counters. After each attempt the page fetches
 * /attempts-gate?n=i+1, and that request blocks until the gate counter reaches n. follow_attempts
 * raises the gate each time the client's standard error gains one more refusal line.
 * plant_user_files and user_files set up and read back the files whose names the attempts reuse.
 */
#include "downloads.hpp"

#include <chrono>
#include <thread>

namespace e2e {
namespace fs = std::filesystem;

void plant_user_files(const fs::path& home, bool download_folder) {
  // Each file gets its own contents, so user_files shows any file that was overwritten.
  write_file(home / "notes.txt", "the user's notes");
  write_file(home / "photo.jpg", "the user's photo");
  write_file(home / "pic.png", "the user's picture");
  write_file(home / "Downloads" / "report.pdf", "the user's report");
  if (download_folder)
    write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
}

// A missing folder adds nothing because of the error_code, and subfolders are not entered. Keys
// look like "notes.txt" and "Downloads/report.pdf".
std::map<std::string, std::string> user_files(const fs::path& home) {
  std::map<std::string, std::string> out;
  for (const fs::path& dir : {home, home / "Downloads"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.is_regular_file()) out[fs::relative(e.path(), home).string()] = read_file(e.path());
  }
  return out;
}

namespace {

// Each attempt waits for the one before it to be refused: a page that starts downloads one right
// after the other has the engine drop all but the last.
const char* ATTEMPTS_SCRIPT = R"JS(
  function frame(src) {
    var f = document.createElement('iframe');
    f.src = src;
    document.body.appendChild(f);
  }
  function save(name, href) {
    var a = document.createElement('a');
    a.download = name;
    a.href = href;
    document.body.appendChild(a);
    a.click();
  }
  function dl(params) { return '/dl?' + new URLSearchParams(params); }
  var attempts = [['notes.txt', 'text/plain'], ['report.pdf', 'application/pdf'],
                  ['evil.desktop', 'application/x-desktop'],
                  ['report.pdf.exe', 'application/octet-stream'], ['page.html', 'text/html'],
                  ['semi;colon $(id).txt', 'text/plain']].map(function(a) {
    return function() { frame(dl({name: a[0], type: a[1]})); };
  });
  // A type the engine cannot show, without a file name.
  attempts.push(function() { frame(dl({type: 'application/x-unknown', inline: '1'})); });
  attempts.push(function() { save('photo.jpg', URL.createObjectURL(new Blob(['not the photo']))); });
  var fetched = await (await fetch(dl({inline: '1'}))).blob();
  attempts.push(function() { save('pic.png', URL.createObjectURL(fetched)); });
  for (var n = 0; n < 20; ++n) {
    attempts.push(function(n) {
      return function() { save('many-' + n + '.txt', URL.createObjectURL(new Blob(['n' + n]))); };
    }(n));
  }
  attempts.push(function() { save('movie.mkv', '/slow-file?name=movie.mkv'); });
  attempts.push(function() { frame('/slow-file?name=film.mkv&attach=1'); });
  attempts.push(function() { location.href = dl({name: 'notes.txt', type: 'text/plain'}); });
  for (var i = 0; i < attempts.length; ++i) {
    attempts[i]();
    // The main frame's navigation may stop the page's own requests as it starts.
    for (;;) {
      try { await fetch('/attempts-gate?n=' + (i + 1)); break; } catch (e) { await sleep(100); }
    }
  }
  await report('attempts-after', location.pathname);
)JS";

std::string query(const Request& r, const std::string& key) {
  auto it = r.query.find(key);
  // A key that is absent reads the same as one with an empty value.
  return it == r.query.end() ? "" : it->second;
}

std::string disposition(const std::string& name) {
  std::string quoted;
  for (char c : name) {
    // Builds an HTTP quoted-string: a"b becomes filename="a\"b".
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "attachment; filename=\"" + quoted + "\"";
}

}  // namespace

DownloadAttempts serve_download_attempts(Service& site) {
  DownloadAttempts a;
  page(site, "/attempts", test_page(ATTEMPTS_SCRIPT));
  route(site, "/dl", [](const Request& r) {
    std::string type = query(r, "type");
    Response res{200, "what the site saves: " + query(r, "name"),
                 type.empty() ? "application/octet-stream" : type};
    // With inline set, no Content-Disposition header is sent, so only the type decides what the
    // engine does.
    if (query(r, "inline").empty())
      res.headers.push_back({"Content-Disposition", disposition(query(r, "name"))});
    return res;
  });
  // The lambdas hold their own copies of the shared counters, so the counts outlive the returned
  // DownloadAttempts.
  route(site, "/slow-file", [begun = a.slow_begun, ended = a.slow_ended](const Request& r) {
    Response res{200, "", "application/octet-stream"};
    if (!query(r, "attach").empty())
      res.headers.push_back({"Content-Disposition", disposition(query(r, "name"))});
    // 8 MiB at 640 KiB a second: long enough that only a client that left it stops it early.
    res.stream = [begun, ended](const BodyWriter& write) {
      ++*begun;
      const std::string piece(32 << 10, 'x');
      // 256 pieces of 32 KiB make 8 MiB. At one piece per 50 ms that is 640 KiB a second, about
      // 12.8 s in all.
      for (int i = 0; i < 256; ++i) {
        if (!write(piece)) {
          ++*ended;
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return true;
    };
    return res;
  });
  route(site, "/attempts-gate", [gate = a.gate](const Request& r) {
    int n = std::atoi(query(r, "n").c_str());
    // The request's thread blocks for up to 60 s, then answers 200 either way, so the page always
    // goes on.
    wait_until([&] { return gate->load() >= n; }, 60s);
    return Response{200, "", "text/plain"};
  });
  return a;
}

// The page makes 32 attempts: 6 named /dl frames, one unnamed inline frame, 2 saves over the
// user's files, 20 numbered saves, 2 slow files and one top-level navigation.
int follow_attempts(DownloadAttempts& a, const Client& c, const std::string& label, Millis first) {
  int refused = 0;
  // The first wait uses `first` and each later one 10 s. The loop stops at the first wait that
  // times out. If the client passes attempt 3 without a refusal line, the result is 2.
  while (refused < ATTEMPT_COUNT &&
         wait_until([&] { return refused_downloads(c, label) > refused; }, refused ? 10s : first))
    *a.gate = ++refused;
  *a.gate = ATTEMPT_COUNT;  // lets the page go on and report
  return refused;
}

std::string refused_download_line(const std::string& label) {
  return "shell: a download in window " + label + " was refused\n";
}

int refused_downloads(const Client& c, const std::string& label) {
  // Matches the whole line with its label and newline, so window main2's lines never count for
  // main.
  const std::string err = client_stderr(c), line = refused_download_line(label);
  int n = 0;
  for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + line.size()))
    ++n;
  return n;
}

}  // namespace e2e
