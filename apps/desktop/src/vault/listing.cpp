#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "common/json.hpp"
#include "common/utf8.hpp"
#include "os/files.hpp"
#include "os/folder_stack.hpp"
#include "vault/answer_limit.hpp"
#include "vault/vault.hpp"

namespace vault {
namespace {

namespace stdfs = std::filesystem;
using Folders = std::unordered_set<os::FileId, os::FileIdHash>;

// One folder on the current path of the walk. Its names are read when it is entered, so only
// the deepest few folders are held open however deep the tree is.
struct Frame {
  std::vector<os::DirName> names;
  size_t next = 0;
  size_t entry;      // its own entry in the list; none for the folder the walk began in
  size_t text_json;  // its path's JSON text, without the quotes
  bool via_link;     // reached through a link
};
constexpr size_t kNoEntry = static_cast<size_t>(-1);

// One walk of the tree. A folder's own name always shows its content; a link to a folder shows
// it only when no own name of it does. Which folders the walk shows under their own names is
// known once it has been everywhere: the first walk follows no link and notes the links' folders,
// and only when one of them was not shown there (it lies outside the walk's tree, or in a hidden
// folder) is there a second walk, which knows.
struct Pass {
  const Folders* own_names = nullptr;  // the second walk: what the first showed
  Folders walked;
  std::vector<os::FileId> links_left;  // the first walk: folders of the links it did not follow
};

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether a page's path can name the entry exactly. A backslash is a separator to the path rule
// (so "z\..\x" would be another file), a name that is not UTF-8 is no text, and a path that
// begins with a drive designation is refused.
bool addressable(std::string_view name, bool at_top) {
  if (name.find('\\') != std::string_view::npos || !common::is_valid_utf8(name)) return false;
  return !(at_top && name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':');
}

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

// The members in their order, without the look-up for an existing key that inserting by name does.
nlohmann::ordered_json entry_object(std::string path, std::string kind, std::string name) {
  nlohmann::ordered_json::object_t members;
  members.reserve(3);
  members.emplace_back("path", std::move(path));
  members.emplace_back("kind", std::move(kind));
  members.emplace_back("name", std::move(name));
  return nlohmann::ordered_json(std::move(members));
}

// The JSON text of one entry, with the comma before the next: {"path":..,"kind":..,"name":..},
// of which the texts' own JSON (without their quotes) is given.
size_t entry_json_size(size_t path_json, std::string_view kind, size_t name_json) {
  return std::string_view(R"({"path":"","kind":"","name":""},)").size() + path_json + kind.size() +
         name_json;
}

// Walks the tree below the folder the walk stands in, appending its entries to `list` and their
// JSON to `size`, which may not pass the answer limit.
common::Result<void> walk(os::FolderStack& folders, const std::string& root_text, Pass& pass,
                          std::vector<VaultEntry>& list, size_t& size) {
  pass.walked.insert(folders.id());
  auto names = folders.names();
  if (!names.ok()) return common::err(names.error());
  std::vector<Frame> path;
  path.push_back(
      {std::move(names).value(), 0, kNoEntry, common::json_string_size(root_text) - 2, false});
  while (!path.empty()) {
    Frame& top = path.back();
    if (top.next == top.names.size()) {
      path.pop_back();
      if (path.empty()) break;
      if (auto left = folders.leave(); !left.ok()) return common::err(left.error());
      continue;
    }
    os::DirName dir_name = std::move(top.names[top.next++]);
    std::string& name = dir_name.name;
    const std::string& folder_text = top.entry == kNoEntry ? root_text : list[top.entry].path;
    if (!name.empty() && name[0] == '.') continue;  // hidden, with everything below
    if (!addressable(name, folder_text.empty())) continue;
    // The folder's names tell plain files apart; folders, links and entries of unknown kind are
    // looked at. One whose attributes cannot be read (gone since, a dangling link) is a file.
    os::FolderStack::Entry what;
    if (dir_name.type != os::EntryType::file && dir_name.type != os::EntryType::other) {
      what = folders.entry(name, dir_name.type);
    }
    bool show = false;
    if (what.folder) {
      const bool own = !what.link && !top.via_link;
      if (pass.walked.contains(*what.folder)) {
        show = false;  // walked already: above, or through another name
      } else if (own) {
        show = true;
      } else if (pass.own_names) {
        show = !pass.own_names->contains(*what.folder);
      } else {
        pass.links_left.push_back(*what.folder);
      }
    }
    const size_t name_json = common::json_string_size(name) - 2;
    const size_t text_json = top.text_json + (folder_text.empty() ? 0 : 1) + name_json;
    const std::string_view kind = what.folder ? "folder" : "file";
    size += entry_json_size(text_json, kind, name_json);
    if (size > kAnswerLimit) return common::err(too_large_text("listing"));
    std::string text;
    text.reserve(folder_text.size() + 1 + name.size());
    if (!folder_text.empty()) text.append(folder_text).push_back('/');
    text.append(name);
    const bool via_link = top.via_link || what.link;
    list.push_back({std::move(text), std::string(kind), std::move(name)});
    if (!show) continue;
    auto entered = folders.enter(list.back().name, what.link);
    if (!entered.ok()) return common::err(entered.error());
    pass.walked.insert(*what.folder);
    pass.walked.insert(entered.value());
    auto below = folders.names();
    if (!below.ok()) return common::err(below.error());
    path.push_back({std::move(below).value(), 0, list.size() - 1, text_json, via_link});
  }
  return {};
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
  os::FolderStack folders(std::move(opened).value());
  const std::string root_text = common::into_string_lossy(relative_to(root, folder));
  const size_t first = list.size();
  // The answer's frame and brackets, less the comma after its last entry.
  const size_t empty = kAnswerFrame + 1;
  size_t size = empty;
  Pass pass;
  if (auto walked = walk(folders, root_text, pass, list, size); !walked.ok()) return walked;
  const bool all_shown =
      std::all_of(pass.links_left.begin(), pass.links_left.end(),
                  [&](const os::FileId& id) { return pass.walked.contains(id); });
  if (all_shown) return {};
  list.resize(first);
  size = empty;
  Pass second;
  second.own_names = &pass.walked;
  return walk(folders, root_text, second, list, size);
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
