// ZIP extraction with libzip, from the package in memory.
#include "zip.hpp"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "os/errors.hpp"
#include "os/files.hpp"

namespace updater::detail {
namespace {

// Closes with zip_discard, so the archive, opened read-only from memory, is released without any
// attempt to write it back.
struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

// Turns a bare libzip error code into its message by way of a temporary zip_error_t, which is
// released before the text is returned.
std::string code_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

// Reads the last error recorded on the archive; the text is copied into the string while the
// archive is still open.
std::string archive_text(zip_t* z) {
  return zip_error_strerror(zip_get_error(z));
}

// The entry's path below the folder, or nothing for a name that is absolute or climbs out.
std::optional<std::filesystem::path> entry_path(std::string_view name) {
  std::filesystem::path rel;
  size_t start = 0;
  if (name.empty() || name[0] == '/' || name[0] == '\\') return std::nullopt;
  // The loop also runs once past a trailing separator: for "a/b/" it sees "a", "b" and an empty
  // part at start 4, then start becomes 5 and the loop ends.
  while (start <= name.size()) {
    auto end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    auto part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (part.find(':') != std::string_view::npos) return std::nullopt;  // drive or stream names
    // Empty and "." parts are skipped, so "a//./b" gives "a/b"; a name such as "./" gives an empty
    // path, which the caller joins onto the folder itself.
    if (!part.empty() && part != ".") rel /= std::string(part);
    start = end + 1;
  }
  return rel;
}

}  // namespace

// All names and methods are checked in a first pass, so nothing is written to disk when any entry
// is refused.
common::Result<void> extract_zip(std::string_view archive, const std::filesystem::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  // The last-but-one argument is 0, so libzip never frees the caller's bytes; they must outlive
  // the archive, which ends with this call.
  std::unique_ptr<zip_source_t, SourceFree> source(
      zip_source_buffer_create(archive.data(), archive.size(), 0, &error));
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return common::err(text);
  }
  std::unique_ptr<zip_t, ArchiveCloser> zip(zip_open_from_source(source.get(), ZIP_RDONLY, &error));
  if (!zip) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return common::err(text);
  }
  // This happens only after a successful open; when the open fails, the unique_ptr above still
  // frees the source.
  source.release();  // owned by the archive now
  zip_error_fini(&error);

  struct Entry {
    zip_uint64_t index;
    std::filesystem::path path;
    bool folder;
  };
  std::vector<Entry> entries;
  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip.get(), i, 0, &st) != 0) return common::err(archive_text(zip.get()));
    if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_COMP_METHOD)) {
      return common::err(code_text(ZIP_ER_INCONS));
    }
    // Only stored entries are accepted; any compression method is refused with libzip's "not
    // supported" text.
    if (st.comp_method != ZIP_CM_STORE) return common::err(code_text(ZIP_ER_COMPNOTSUPP));
    std::string_view name = st.name;
    auto rel = entry_path(name);
    if (!rel) return common::err("Invalid file name in archive: " + common::excerpt(name));
    // Taken from the raw name, because entry_path drops the trailing separator.
    bool is_folder = name.ends_with('/') || name.ends_with('\\');
    entries.push_back({static_cast<zip_uint64_t>(i), folder / *rel, is_folder});
  }

  for (const auto& e : entries) {
    // A file's parent folders are made even when the archive holds no entry for them.
    auto made = os::create_private_dir_all(e.folder ? e.path : e.path.parent_path());
    if (!made) return common::err(made.error());
    if (e.folder) continue;
    std::unique_ptr<zip_file_t, EntryCloser> in(zip_fopen_index(zip.get(), e.index, 0));
    if (!in) return common::err(archive_text(zip.get()));
    auto opened = os::create_private_file(e.path);
    if (!opened) return common::err(opened.error());
    os::FileHandle out = std::move(opened).value();
    std::vector<char> buf(64 * 1024);
    for (;;) {
      zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
      if (n < 0) return common::err(zip_error_strerror(zip_file_get_error(in.get())));
      if (n == 0) break;
      if (std::fwrite(buf.data(), 1, n, out.get()) != static_cast<size_t>(n)) {
        return common::err(os::os_error_text(errno));
      }
    }
    // The handle is released and closed here so that a failed close, which can report a delayed
    // write error, becomes the result.
    if (std::fclose(out.release()) != 0) {
      return common::err(os::os_error_text(errno));
    }
  }
  return {};
}

}  // namespace updater::detail
