#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

#include "vault/fs.hpp"

namespace vault::fs {
namespace {

namespace stdfs = std::filesystem;

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit

common::Err<std::string> os_err(int err) {
  return common::err(os_error_text(err));
}

common::Result<stdfs::path> read_link(const stdfs::path& link) {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return os_err(errno);
    if (static_cast<size_t>(n) < buf.size()) return stdfs::path(std::string(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

std::string temp_name(const stdfs::path& target) {
  std::random_device random;
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%08x%08x", static_cast<unsigned>(random()),
                static_cast<unsigned>(random()));
  // A leading dot keeps a temporary file that outlived a crash out of the listing.
  return "." + target.filename().string() + ".tmp-" + suffix;
}

common::Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_err(errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Flushes the folder so the rename itself survives a power loss; a folder that cannot be
// opened for this leaves the file written all the same.
void sync_dir(const stdfs::path& dir) {
  UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.fd >= 0) fsync(fd.fd);
}

}  // namespace

common::Result<void> write_file_atomic(const stdfs::path& path, std::string_view bytes) {
  // A link at the last part is followed: the file it leads to is replaced, the link stays.
  stdfs::path target = path;
  struct stat st {};
  bool exists = false;
  for (int hops = 0;; ++hops) {
    if (lstat(target.c_str(), &st) != 0) {
      if (errno != ENOENT) return os_err(errno);
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      break;
    }
    if (hops == kMaxLinkHops) return os_err(ELOOP);
    auto link = read_link(target);
    if (!link.ok()) return common::err(link.error());
    target = link->is_absolute() ? *link : target.parent_path() / *link;
  }
  if ((exists && S_ISDIR(st.st_mode)) || !target.has_filename()) return os_err(EISDIR);
  // Replacing needs only the folder's permission; a file the user may not write stays as it is.
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return os_err(errno);

  stdfs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  stdfs::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = dir / temp_name(target);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 16)) return os_err(errno);
  }
  UniqueFd file(fd);
  auto fail = [&](int err) -> common::Result<void> {
    file.close_now();
    unlink(temp.c_str());
    return os_err(err);
  };
  // The permission bits carry over; set-id bits do not, as a write in place would clear them.
  if (exists && fchmod(file.fd, st.st_mode & 01777) != 0) return fail(errno);
  if (auto w = write_all(file.fd, bytes); !w.ok()) {
    file.close_now();
    unlink(temp.c_str());
    return w;
  }
  if (fsync(file.fd) != 0) return fail(errno);
  if (int e = file.close_now(); e != 0) return fail(e);
  if (rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  sync_dir(dir);
  return {};
}

}  // namespace vault::fs
