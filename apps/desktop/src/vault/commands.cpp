#include <cerrno>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "os/errors.hpp"
#include "os/files.hpp"
#include "os/folders.hpp"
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

// The normal form of an accepted path joined onto the vault folder.
stdfs::path full_path(const stdfs::path& vault, const std::string& normal) {
  return normal.empty() ? vault : vault / normal;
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

Answer read_vault_file(const stdfs::path& vault, std::string_view path) {
  auto normal = vault_path_rule(path);
  if (!normal.ok()) return common::err(normal.error());
  auto failed = [&](const std::string& text) {
    return common::err("Failed to read " + std::string(path) + ": " + text);
  };
  auto text = os::read_file(full_path(vault, normal.value()));
  if (!text.ok()) return failed(text.error());
  if (!common::is_valid_utf8(text.value())) return failed("stream did not contain valid UTF-8");
  return nlohmann::ordered_json(std::move(text).value());
}

Answer write_vault_file(const stdfs::path& vault, std::string_view path, std::string_view content) {
  auto normal = vault_path_rule(path);
  if (!normal.ok()) return common::err(normal.error());
  auto failed = [&](const std::string& text) {
    return common::err("Failed to write " + std::string(path) + ": " + text);
  };
  // The vault folder itself is never replaced by a file, also when it does not exist yet.
  if (normal->empty()) return failed(os::os_error_text(EISDIR));
  const stdfs::path full = full_path(vault, normal.value());
  if (auto made = os::create_dir_all(full.parent_path()); !made.ok()) {
    return common::err(made.error());
  }
  auto written = os::write_file_atomic(full, content);
  if (!written.ok()) return failed(written.error());
  return nlohmann::ordered_json(nullptr);
}

Answer create_vault_folder(const stdfs::path& vault, std::string_view path) {
  auto normal = vault_path_rule(path);
  if (!normal.ok()) return common::err(normal.error());
  if (auto made = os::create_dir_all(full_path(vault, normal.value())); !made.ok()) {
    return common::err(made.error());
  }
  return nlohmann::ordered_json(nullptr);
}

Answer delete_vault_entry(const stdfs::path& vault, std::string_view path) {
  auto normal = vault_path_rule(path);
  if (!normal.ok()) return common::err(normal.error());
  const stdfs::path full = full_path(vault, normal.value());
  auto removed = os::is_dir(full) ? os::remove_dir_all(full) : os::remove_file(full);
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
