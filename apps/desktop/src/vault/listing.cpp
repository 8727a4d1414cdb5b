#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <utility>

#include "common/utf8.hpp"
#include "os/files.hpp"
#include "vault/vault.hpp"

namespace vault {
namespace {

namespace stdfs = std::filesystem;

// One folder on the current path of the walk. Its names are read when it is entered, so only
// one folder is open at a time however deep the tree is.
struct Frame {
  stdfs::path dir;
  std::string text;  // its path below the root as the answer gives it; empty for the root
  std::vector<os::DirName> names;
  size_t next = 0;
};

struct FileIdHash {
  size_t operator()(const os::FileId& id) const {
    return std::hash<std::uint64_t>()(id.inode * 31 + id.device);
  }
};

// `folder` below `root`, or `folder` itself when it does not lie below it.
std::string relative_to(const stdfs::path& root, const stdfs::path& folder) {
  auto [r, f] = std::mismatch(root.begin(), root.end(), folder.begin(), folder.end());
  // A trailing separator of the root leaves an empty last part that names nothing.
  if (r != root.end() && !(std::next(r) == root.end() && r->empty())) return folder.string();
  std::string rel;
  for (; f != folder.end(); ++f) {
    if (f->empty()) continue;
    if (!rel.empty()) rel += '/';
    rel += f->string();
  }
  return rel;
}

std::string path_text(std::string rel) {
  std::string text = common::into_string_lossy(std::move(rel));
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The path text of `name` (already valid text) in the folder of path text `folder`. Made valid
// part by part, it equals the whole path made valid: a separator is never part of a sequence.
std::string path_below(const std::string& folder, const std::string& name) {
  std::string text;
  text.reserve(folder.size() + 1 + name.size());
  if (!folder.empty()) text.append(folder).push_back('/');
  text.append(name);
  std::replace(text.end() - static_cast<std::ptrdiff_t>(name.size()), text.end(), '\\', '/');
  return text;
}

// The members in their order, without the look-up for an existing key that inserting by name does.
nlohmann::ordered_json entry_object(std::string path, std::string kind, std::string name) {
  nlohmann::ordered_json::object_t members;
  members.reserve(3);
  members.emplace_back("path", std::move(path));
  members.emplace_back("kind", std::move(kind));
  members.emplace_back("name", std::move(name));
  return nlohmann::ordered_json(std::move(members));
}

}  // namespace

nlohmann::ordered_json vault_entry_to_json(const VaultEntry& entry) {
  return entry_object(entry.path, entry.kind, entry.name);
}

nlohmann::ordered_json vault_entry_to_json(VaultEntry&& entry) {
  return entry_object(std::move(entry.path), std::move(entry.kind), std::move(entry.name));
}

common::Result<void> collect_vault_entries(const stdfs::path& root, const stdfs::path& folder,
                                           std::vector<VaultEntry>& list) {
  auto opened = os::open_folder(folder);
  if (!opened.ok()) return common::err(opened.error());
  // Every folder is walked once per listing, however many links lead to it: a link back up
  // cannot make the walk endless, and links that share folders cannot multiply it.
  std::unordered_set<os::FileId, FileIdHash> walked{opened->id};
  auto names = os::read_folder(std::move(opened).value());
  if (!names.ok()) return common::err(names.error());
  std::vector<Frame> path;
  path.push_back({folder, path_text(relative_to(root, folder)), std::move(names).value(), 0});

  while (!path.empty()) {
    Frame& top = path.back();
    if (top.next == top.names.size()) {
      path.pop_back();
      continue;
    }
    os::DirName entry = std::move(top.names[top.next++]);
    if (!entry.name.empty() && entry.name[0] == '.') continue;  // hidden, with everything below
    // The folder's listing tells plain files apart; only folders (whose identity the walk
    // needs), links and entries of unknown type are looked at, following links. An entry whose
    // attributes cannot be read (gone since its folder was read, a dangling link) is a file.
    stdfs::path full;
    std::optional<os::OpenFolder> below;
    if (entry.type != os::EntryType::file && entry.type != os::EntryType::other) {
      full = top.dir / entry.name;
      if (entry.type == os::EntryType::folder || os::is_dir(full)) {
        auto opened = os::open_folder(full);
        if (opened.ok()) {
          below = std::move(opened).value();
        } else if (os::is_dir(full)) {
          return common::err(opened.error());
        }
      }
    }
    std::string name = common::into_string_lossy(std::move(entry.name));
    std::string text = path_below(top.text, name);
    if (!below) {
      list.push_back({std::move(text), "file", std::move(name)});
      continue;
    }
    list.push_back({text, "folder", std::move(name)});
    // A folder already walked (above, or through another link) is listed but not walked again.
    if (!walked.insert(below->id).second) continue;
    auto names_below = os::read_folder(std::move(*below));
    if (!names_below.ok()) return common::err(names_below.error());
    path.push_back({std::move(full), std::move(text), std::move(names_below).value(), 0});
  }
  return {};
}

Answer list_vault(const stdfs::path& vault) {
  if (!os::path_exists(vault)) {
    if (auto made = os::create_dir_all(vault); !made.ok()) return common::err(made.error());
  }
  std::vector<VaultEntry> entries;
  if (auto walked = collect_vault_entries(vault, vault, entries); !walked.ok()) {
    return common::err(walked.error());
  }
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  answer.get_ref<nlohmann::ordered_json::array_t&>().reserve(entries.size());
  for (VaultEntry& entry : entries) answer.push_back(vault_entry_to_json(std::move(entry)));
  return answer;
}

Answer list_vault() {
  return list_vault(vault_dir());
}

}  // namespace vault
