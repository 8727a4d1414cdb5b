#include <cerrno>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/utf8.hpp"
#include "os/errors.hpp"
#include "os/files.hpp"
#include "os/folders.hpp"
#include "vault/answer_limit.hpp"
#include "vault/vault.hpp"

namespace vault {
namespace {

namespace stdfs = std::filesystem;

bool is_separator(char c) {
  return c == '/' || c == '\\';
}
bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether the page's path names a folder whatever its normal form: it ends with a separator, or
// with a "." or ".." part, as a path the system would then take for a folder.
bool names_a_folder(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos) return false;
  const std::string_view last = path.substr(cut + 1);
  return last.empty() || last == "." || last == "..";
}

// The accepted path as the walk below the vault folder takes it: its normal form, with a "/" at
// the end when it asks for a folder.
std::string below_vault(std::string_view path, std::string normal) {
  if (!normal.empty() && names_a_folder(path)) normal += '/';
  return normal;
}

}  // namespace

stdfs::path vault_dir() {
  return os::home_dir().value_or(stdfs::path(".")) / "QIM" / "vault";
}

common::Result<std::string> vault_path_rule(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return common::err("vault path must not contain a NUL character");
  }
  if ((!path.empty() && is_separator(path[0])) ||
      (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':')) {
    return common::err("vault path must be relative: " + std::string(path));
  }
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty())
        return common::err("vault path leads outside the vault: " + std::string(path));
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string normal;
  for (std::string_view part : parts) {
    if (!normal.empty()) normal += '/';
    normal += part;
  }
  // "./C:/x" or "a/../C:x" reach a drive designation only once "." and ".." are gone; joined onto
  // the vault folder on Windows it would replace the folder's own drive.
  if (normal.size() >= 2 && is_ascii_letter(normal[0]) && normal[1] == ':') {
    return common::err("vault path must be relative: " + std::string(path));
  }
  return normal;
}

// The vault folder itself is found by its path: it and what lies above it (the profile folder,
// "QIM") are the user's own setup, links included. Everything below it is reached by descriptors
// from it, so no name of the vault swapped meanwhile can lead a command outside it.

Answer read_vault_file(const stdfs::path& vault, std::string_view path) {
  auto normal = vault_path_rule(path);
  if (!normal.ok()) return common::err(normal.error());
  auto failed = [&](const std::string& text) {
    return common::err("Failed to read " + std::string(path) + ": " + text);
  };
  auto base = os::open_folder(vault);
  if (!base.ok()) return failed(base.error());
  // Content whose JSON string would not fit is refused from the file's size, before it is read.
  auto read = os::read_file_below(base.value(), below_vault(path, std::move(normal).value()),
                                  kAnswerLimit - kAnswerFrame - 2);
  if (!read.ok()) return failed(read.error());
  if (!read.value()) return failed(too_large_text("file"));
  std::string& text = *read.value();
  if (!common::is_valid_utf8(text)) return failed("stream did not contain valid UTF-8");
  if (kAnswerFrame + common::json_string_size(text) > kAnswerLimit) {
    return failed(too_large_text("file"));
  }
  return nlohmann::ordered_json(std::move(text));
}

Answer write_vault_file(const stdfs::path& vault, std::string_view path, std::string_view content) {
  auto normal = vault_path_rule(path);
  if (!normal.ok()) return common::err(normal.error());
  auto failed = [&](const std::string& text) {
    return common::err("Failed to write " + std::string(path) + ": " + text);
  };
  // The vault folder itself is never replaced by a file, also when it does not exist yet.
  if (normal->empty()) return failed(os::os_error_text(EISDIR));
  const std::string rel = below_vault(path, std::move(normal).value());
  const size_t cut = rel.find_last_of('/', rel.size() - 2);
  const std::string folder = cut == std::string::npos ? "" : rel.substr(0, cut);
  const std::string name = cut == std::string::npos ? rel : rel.substr(cut + 1);
  if (auto made = os::create_dir_all(vault); !made.ok()) return common::err(made.error());
  auto base = os::open_folder(vault);
  if (!base.ok()) return common::err(base.error());
  auto dir = os::create_dir_all_below(base.value(), folder);
  if (!dir.ok()) return common::err(dir.error());
  auto written = os::write_file_atomic_at(dir.value(), name, content);
  if (!written.ok()) return failed(written.error());
  return nlohmann::ordered_json(nullptr);
}

Answer create_vault_folder(const stdfs::path& vault, std::string_view path) {
  auto normal = vault_path_rule(path);
  if (!normal.ok()) return common::err(normal.error());
  if (auto made = os::create_dir_all(vault); !made.ok()) return common::err(made.error());
  if (!normal->empty()) {
    auto base = os::open_folder(vault);
    if (!base.ok()) return common::err(base.error());
    auto made = os::create_dir_all_below(base.value(), normal.value());
    if (!made.ok()) return common::err(made.error());
  }
  return nlohmann::ordered_json(nullptr);
}

Answer delete_vault_entry(const stdfs::path& vault, std::string_view path) {
  auto normal = vault_path_rule(path);
  if (!normal.ok()) return common::err(normal.error());
  common::Result<void> removed;
  if (normal->empty()) {
    removed = os::remove_dir_all(vault);
  } else if (auto base = os::open_folder(vault); base.ok()) {
    removed = os::remove_below(base.value(), below_vault(path, std::move(normal).value()));
  } else {
    removed = common::err(base.error());
  }
  if (!removed.ok()) return common::err(removed.error());
  return nlohmann::ordered_json(nullptr);
}

Answer read_vault_file(std::string_view path) {
  return read_vault_file(vault_dir(), path);
}
Answer write_vault_file(std::string_view path, std::string_view content) {
  return write_vault_file(vault_dir(), path, content);
}
Answer create_vault_folder(std::string_view path) {
  return create_vault_folder(vault_dir(), path);
}
Answer delete_vault_entry(std::string_view path) {
  return delete_vault_entry(vault_dir(), path);
}

}  // namespace vault
