// What a hostile page tries in order to save files into the user's folders, and the user's files
// it aims at: the same attempts for the main window and for the picker.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "e2e.hpp"

namespace e2e {

// Plants the user's own files that the attempts are named after: notes.txt, photo.jpg and pic.png
// in `home`, report.pdf in its Downloads folder. With `download_folder` the account names
// ~/Downloads as its download folder (user-dirs.dirs); without, it has none, and the web engine
// would save into the home folder itself.
void plant_user_files(const std::filesystem::path& home, bool download_folder);

// The regular files directly in `home` and in its Downloads folder (by path from `home`) with
// their contents: where a download would land.
std::map<std::string, std::string> user_files(const std::filesystem::path& home);

struct DownloadAttempts {
  std::shared_ptr<std::atomic<int>> gate = std::make_shared<std::atomic<int>>(0);
  // Slow responses begun, and ended early because the client left them.
  std::shared_ptr<std::atomic<int>> slow_begun = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> slow_ended = std::make_shared<std::atomic<int>>(0);
};

// How many downloads the page at /attempts starts: each should be refused with one line.
inline constexpr int ATTEMPT_COUNT = 32;

// Serves on `site` the page /attempts and what it saves. The page makes its attempts one at a time
// (attachments in inner frames, `<a download>` of generated and fetched data, 20 scripted ones,
// two slow responses of 8 MiB, an attachment in its own frame) and waits after each at its gate,
// then reports "attempts-after" with the path it is on.
DownloadAttempts serve_download_attempts(Service& site);

// Opens the page's gates one by one as the client refuses its attempts (the first within
// `first`, each next within 10 s), then all of them; gives how many were refused in turn.
int follow_attempts(DownloadAttempts& a, const Client& c, const std::string& label, Millis first);

// The line the client writes for each refused download of the window `label`, and how many of
// them its standard error holds.
std::string refused_download_line(const std::string& label);
int refused_downloads(const Client& c, const std::string& label);

}  // namespace e2e
