// Releases as the test service offers them: a test signing key, signed ZIP packages holding an
// installer, release records and the endpoint that serves them.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e.hpp"

namespace e2e {

inline const std::string ENDPOINT = "/api/desktop/update/windows/0.1.39";

struct Key {
  std::filesystem::path pub, sec;
};

// A minisign key pair in `dir`, unencrypted.
Key make_key(const std::filesystem::path& dir);
// The updater's "pubkey" setting: the key file with CRLF line ends, in base64.
std::string pubkey_setting(const Key& k);
// The release record's "signature": the package's signature file in base64.
std::string sign(const Key& k, const std::filesystem::path& package);
// A ZIP of stored entries holding `name` with `content`.
std::string zip_of(const std::filesystem::path& dir, const std::string& name,
                   const std::string& content);
// A record of `version` with notes, a date and one "windows-x86_64" entry.
std::string release(const std::string& version, const std::string& url, const std::string& sig);
Response json_response(std::string body);

// Serves at ENDPOINT a release of `version` whose package, a ZIP holding "qim-setup.exe" with
// `installer`, is signed with `key` and served at `package_path`; `before_last_byte` as in
// Response.
void serve_release(Service& svc, const std::filesystem::path& dir, const Key& key,
                   const std::string& version, const std::string& package_path,
                   const std::string& installer, std::function<void()> before_last_byte = {});

// The file's lines, without their ends.
std::vector<std::string> lines_of(const std::filesystem::path& file);

}  // namespace e2e
