// Fixtures of the vault tests: a temporary profile folder and small file helpers.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace vault_test {

namespace stdfs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the test.
struct TempDir {
  stdfs::path dir;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

void put_file(const stdfs::path& path, const std::string& content);
std::string file_content(const stdfs::path& path);

// Every entry below `dir` (links not followed): relative path -> "dir", "link:<target>" or the
// file's content. Two equal snapshots mean nothing was touched.
std::map<std::string, std::string> snapshot(const stdfs::path& dir);

// The raw names in a folder, hidden ones included.
std::set<std::string> raw_names(const stdfs::path& dir);

}  // namespace vault_test
