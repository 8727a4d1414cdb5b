// The vault: the page's file store in the user's profile folder, every path confined to it.
// Each command has a form that works out the vault folder itself and one that takes it, so tests
// can point the commands at a temporary folder. Errors are the page's error texts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace vault {

// Answers keep their member order, so they are ordered JSON.
using Answer = common::Result<nlohmann::ordered_json>;

struct VaultEntry {
  std::string path;  // relative to the vault folder, "/" between parts
  std::string kind;  // "folder" or "file"
  std::string name;
};

// "vault" inside "QIM" inside the profile folder (or inside the working folder when the profile
// folder is unknown). Worked out anew at every call; creates nothing.
std::filesystem::path vault_dir();

// Accepts a page's path and gives it in normal form (parts joined with "/", no "." or "..",
// empty for the vault folder itself), or refuses it with the page's error text.
common::Result<std::string> vault_path_rule(std::string_view path);

Answer read_vault_file(std::string_view path);
Answer read_vault_file(const std::filesystem::path& vault, std::string_view path);

Answer write_vault_file(std::string_view path, std::string_view content);
Answer write_vault_file(const std::filesystem::path& vault, std::string_view path,
                        std::string_view content);

Answer create_vault_folder(std::string_view path);
Answer create_vault_folder(const std::filesystem::path& vault, std::string_view path);

Answer delete_vault_entry(std::string_view path);
Answer delete_vault_entry(const std::filesystem::path& vault, std::string_view path);

Answer list_vault();
Answer list_vault(const std::filesystem::path& vault);

// Appends the entries of `folder` and everything below it, in pre-order, to `list`, walking by
// descriptors from `folder`. Stops with an error as soon as the entries would make list_vault's
// answer larger than a page call may be.
common::Result<void> collect_vault_entries(const std::filesystem::path& root,
                                           const std::filesystem::path& folder,
                                           std::vector<VaultEntry>& list);

nlohmann::ordered_json vault_entry_to_json(const VaultEntry& entry);
nlohmann::ordered_json vault_entry_to_json(VaultEntry&& entry);  // moves the texts

}  // namespace vault
