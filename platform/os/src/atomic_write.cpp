#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "fd.hpp"
#include "os/files.hpp"

namespace os {
namespace {

using detail::os_err;
using detail::UniqueFd;

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit
constexpr int kNameAttempts = 16;
// Temporary files have one hidden name of fixed length, whatever the target is called: the dot
// keeps them out of the listing, and the length fits every folder beside any target name.
constexpr std::string_view kTempPrefix = ".qim-tmp-";
constexpr size_t kTempDigits = 16;
// A temporary unchanged for this long is the leftover of a writer that died before its rename;
// a live writer renames within moments of its last change.
constexpr auto kStaleAfter = std::chrono::minutes(5);
// Given by a file system that cannot make unnamed files, or when they cannot be named here.
constexpr int kNoUnnamedFiles = -1;

common::Result<std::string> read_link(int dir, const std::string& name) {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = readlinkat(dir, name.c_str(), buf.data(), buf.size());
    if (n < 0) return os_err(errno);
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

// The file a write replaces: the name with links at it followed, and the folder it is in (the
// folder written to, or one a link led to, held here).
struct Target {
  int dir = -1;
  UniqueFd held{-1};
  std::string name;
  bool exists = false;
  struct stat st {};
};

common::Result<void> resolve_target(Target& t) {
  for (int hops = 0;; ++hops) {
    // A link's text ending with "/" names no file: a folder is asked for.
    if (t.name.empty()) return os_err(EISDIR);
    if (fstatat(t.dir, t.name.c_str(), &t.st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return os_err(errno);
      return {};
    }
    if (!S_ISLNK(t.st.st_mode)) {
      t.exists = true;
      return {};
    }
    if (hops == kMaxLinkHops) return os_err(ELOOP);
    auto link = read_link(t.dir, t.name);
    if (!link.ok()) return common::err(link.error());
    const std::string& to = link.value();
    const std::size_t slash = to.rfind('/');
    if (slash == std::string::npos) {
      t.name = to;
      continue;
    }
    // The link's folder part is looked up as the link's own text, from the folder it is in.
    const std::string folder = slash == 0 ? "/" : to.substr(0, slash);
    UniqueFd next(detail::open_work_folder(t.dir, folder.c_str()));
    if (next.fd < 0) return os_err(errno);
    t.held = std::move(next);
    t.dir = t.held.fd;
    t.name = to.substr(slash + 1);
  }
}

std::string temp_name() {
  std::random_device random;
  char digits[kTempDigits + 1];
  std::snprintf(digits, sizeof digits, "%08x%08x", static_cast<unsigned>(random()),
                static_cast<unsigned>(random()));
  return std::string(kTempPrefix) + digits;
}

bool is_temp_name(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempDigits || !name.starts_with(kTempPrefix)) {
    return false;
  }
  for (char c : name.substr(kTempPrefix.size())) {
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

// What a temporary at `name` is now: gone (or no temporary of ours), old and removed, or fresh.
enum class TempState { gone, removed, fresh };
TempState look_at_temp(int dir, const std::string& name,
                       std::chrono::system_clock::time_point now) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return TempState::gone;
  }
  if (now - std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) < kStaleAfter) {
    return TempState::fresh;
  }
  return unlinkat(dir, name.c_str(), 0) == 0 ? TempState::removed : TempState::fresh;
}

// A folder as the clean-up knows it: one made anew under an old one's number is another.
struct FolderKey {
  FileId id;
  std::int64_t born_sec = 0;
  std::uint32_t born_nsec = 0;
  bool operator==(const FolderKey&) const = default;
};
struct FolderKeyHash {
  size_t operator()(const FolderKey& k) const noexcept {
    return FileIdHash()(k.id) ^ std::hash<std::int64_t>()(k.born_sec * 1000003 + k.born_nsec);
  }
};

// The folders this process has cleared of stale temporaries, each with the temporaries that were
// still fresh then (their writers may have been at work): a later write looks at those alone, by
// name. Too many to keep (a folder some other program keeps busy) and the folder is searched again
// once they can have grown old. Process-wide, behind its own lock; a small record a folder.
struct Cleared {
  std::vector<std::string> fresh;
  std::optional<std::chrono::system_clock::time_point> search_again_at;
};
constexpr size_t kFreshKept = 64;

std::mutex& cleared_lock() {
  static std::mutex lock;
  return lock;
}
std::unordered_map<FolderKey, Cleared, FolderKeyHash>& cleared() {
  static std::unordered_map<FolderKey, Cleared, FolderKeyHash> folders;
  return folders;
}

// The names of the temporaries in the folder; none when it cannot be read.
std::vector<std::string> temp_names(int dir) {
  std::vector<std::string> out;
  UniqueFd readable(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.fd < 0) return out;
  auto names = detail::read_names(readable.fd);
  if (!names.ok()) return out;
  for (DirName& entry : names.value()) {
    if (!is_temp_name(entry.name)) continue;
    if (entry.type != EntryType::file && entry.type != EntryType::unknown) continue;
    out.push_back(std::move(entry.name));
  }
  return out;
}

// Removes the temporaries that writers left in the folder when they died before their rename.
// Only regular files of the temporaries' own name are touched, and only once they are stale, so
// a writer still at work keeps its file; the target keeps its content until it is replaced, also
// when it has such a name. Failures leave the files for a later write. The folder's names are
// read at the first write into it in this run; later writes look only at what was fresh then.
void remove_stale_temps(int dir, const std::string& target) {
  struct statx sx {};
  if (statx(dir, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0) return;
  FolderKey key{{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino}};
  if (sx.stx_mask & STATX_BTIME) {
    key.born_sec = sx.stx_btime.tv_sec;
    key.born_nsec = sx.stx_btime.tv_nsec;
  }
  const auto now = std::chrono::system_clock::now();
  std::vector<std::string> look;
  bool search;
  {
    std::lock_guard guard(cleared_lock());
    auto [it, first] = cleared().try_emplace(key);
    Cleared& c = it->second;
    search = first || (c.search_again_at && now >= *c.search_again_at);
    look = std::move(c.fresh);
    c.fresh.clear();
    if (search) c.search_again_at.reset();
  }
  if (search) {
    for (std::string& name : temp_names(dir)) {
      if (std::find(look.begin(), look.end(), name) == look.end()) look.push_back(std::move(name));
    }
  }
  std::vector<std::string> fresh;
  for (std::string& name : look) {
    if (name != target && look_at_temp(dir, name, now) != TempState::fresh) continue;
    fresh.push_back(std::move(name));
  }
  if (fresh.empty()) return;
  std::lock_guard guard(cleared_lock());
  Cleared& c = cleared()[key];
  for (std::string& name : fresh) {
    if (std::find(c.fresh.begin(), c.fresh.end(), name) != c.fresh.end()) continue;
    if (c.fresh.size() == kFreshKept) {
      if (!c.search_again_at) c.search_again_at = now + kStaleAfter;
      break;
    }
    c.fresh.push_back(std::move(name));
  }
}

// Tries `make(name)` with fresh temporary names until one is not taken; gives its errno or 0.
template <class F>
int with_fresh_name(std::string& name, F make) {
  for (int attempt = 0;; ++attempt) {
    name = temp_name();
    int e = make(name.c_str());
    if (e != EEXIST || attempt == kNameAttempts) return e;
  }
}

// Gives the new file the target's permission bits (without set-id bits, which a write in place
// would clear), writes the bytes and flushes them to disk.
int fill(int fd, const Target& target, std::string_view bytes) {
  if (target.exists && fchmod(fd, target.st.st_mode & 01777) != 0) return errno;
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return fsync(fd) != 0 ? errno : 0;
}

// Closes the written file and renames its temporary name over the target; on any failure the
// temporary name is removed.
int commit(UniqueFd& file, int dir, const std::string& temp, const std::string& name) {
  int e = file.close_now();
  if (e == 0 && renameat(dir, temp.c_str(), dir, name.c_str()) != 0) e = errno;
  if (e != 0) unlinkat(dir, temp.c_str(), 0);
  return e;
}

// Names an unnamed file in the folder. By its descriptor that needs /proc, or privilege.
int link_unnamed(int fd, int dir, const char* name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), dir, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return errno;
  return linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// The content goes into a file without a name, which vanishes with a writer that dies; it is
// named only for the moment between its flush and the rename.
int replace_through_unnamed(int dir, const std::string& name, const Target& target,
                            std::string_view bytes) {
  UniqueFd file(openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (file.fd < 0) {
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? kNoUnnamedFiles : errno;
  }
  if (int e = fill(file.fd, target, bytes); e != 0) return e;
  std::string temp;
  int e = with_fresh_name(temp, [&](const char* n) { return link_unnamed(file.fd, dir, n); });
  if (e == ENOENT || e == EPERM) return kNoUnnamedFiles;
  if (e != 0) return e;
  return commit(file, dir, temp, name);
}

// The content goes into a temporary file named from the start.
int replace_through_named(int dir, const std::string& name, const Target& target,
                          std::string_view bytes) {
  std::string temp;
  int fd = -1;
  int e = with_fresh_name(temp, [&](const char* n) {
    fd = openat(dir, n, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd < 0 ? errno : 0;
  });
  if (e != 0) return e;
  UniqueFd file(fd);
  if (e = fill(file.fd, target, bytes); e == 0) return commit(file, dir, temp, name);
  file.close_now();
  unlinkat(dir, temp.c_str(), 0);
  return e;
}

}  // namespace

common::Result<void> write_file_atomic_at(const OpenFolder& dir, std::string_view name,
                                          std::string_view bytes) {
  const bool folder_asked = !name.empty() && name.back() == '/';
  if (folder_asked) name.remove_suffix(1);
  // A link at the name is followed: the file it leads to is replaced, the link stays.
  Target target;
  target.dir = dir.fd;
  target.name = std::string(name);
  if (auto resolved = resolve_target(target); !resolved.ok()) return resolved;
  const bool is_folder = target.exists && S_ISDIR(target.st.st_mode);
  if (folder_asked && target.exists && !is_folder) return os_err(ENOTDIR);
  if (folder_asked || is_folder) return os_err(EISDIR);
  // Replacing needs only the folder's permission; a file the user may not write stays as it is.
  if (target.exists && faccessat(target.dir, target.name.c_str(), W_OK, AT_EACCESS) != 0) {
    return os_err(errno);
  }
  remove_stale_temps(target.dir, target.name);
  int e = replace_through_unnamed(target.dir, target.name, target, bytes);
  if (e == kNoUnnamedFiles) e = replace_through_named(target.dir, target.name, target, bytes);
  if (e != 0) return os_err(e);
  // Flushes the folder so the rename itself survives a power loss; a folder opened only by
  // path cannot be flushed, and the file stays written all the same.
  fsync(target.dir);
  return {};
}

}  // namespace os
