/*
 * Builds the releases the test service offers. make_key runs minisign to make a key pair in the
 * given folder. serve_release chains the rest: zip_of puts the installer in package.zip as a
 * stored entry, the bytes are copied to pkg.zip, and sign reads the .minisig that minisign writes
 * beside it. The service then answers ENDPOINT with a release record whose url is service_origin
 * plus package_path, and answers package_path with the package bytes.
 */
#include "releases.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <sstream>

#include "base64/base64.hpp"

namespace e2e {

namespace fs = std::filesystem;

Key make_key(const fs::path& dir) {
  Key k{dir / "test.pub", dir / "test.key"};
  // -W leaves the secret key without a password, so sign can run minisign without a prompt.
  run_capture("minisign -G -W -p " + k.pub.string() + " -s " + k.sec.string() + " >/dev/null");
  EXPECT_TRUE(fs::exists(k.sec));
  return k;
}

std::string pubkey_setting(const Key& k) {
  std::string text = read_file(k.pub), crlf;
  // Puts a CR before each LF, so "a\nb\n" becomes "a\r\nb\r\n" before base64.
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return base64::base64_encode(crlf);
}

std::string sign(const Key& k, const fs::path& package) {
  fs::path sig = package.string() + ".minisig";
  run_capture("minisign -S -s " + k.sec.string() + " -m " + package.string() + " -x " +
              sig.string() + " >/dev/null");
  return base64::base64_encode(read_file(sig));
}

std::string zip_of(const fs::path& dir, const std::string& name, const std::string& content) {
  fs::path p = dir / "package.zip";
  int err = 0;
  // ZIP_TRUNCATE replaces any package.zip left in dir by an earlier call.
  zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
  zip_int64_t idx = zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
  // ZIP_CM_STORE keeps the installer bytes uncompressed inside the package.
  zip_set_file_compression(z, idx, ZIP_CM_STORE, 0);
  EXPECT_EQ(zip_close(z), 0);
  return read_file(p);
}

std::string release(const std::string& version, const std::string& url, const std::string& sig) {
  return nlohmann::json{{"version", version},
                        {"notes", "<b>notes</b> the page never sees"},
                        {"pub_date", "2026-11-30T12:00:00Z"},
                        {"platforms", {{"windows-x86_64", {{"url", url}, {"signature", sig}}}}}}
      .dump();
}

Response json_response(std::string body) {
  return {200, std::move(body), "application/json"};
}

void serve_release(Service& svc, const fs::path& dir, const Key& key, const std::string& version,
                   const std::string& package_path, const std::string& installer,
                   std::function<void()> before_last_byte) {
  std::string package = zip_of(dir, "qim-setup.exe", installer);
  write_file(dir / "pkg.zip", package);
  std::string sig = sign(key, dir / "pkg.zip");
  std::string url = service_origin() + package_path;
  // [=] copies version, url and sig into the handler, so it still works after serve_release
  // returns.
  route(svc, ENDPOINT, [=](const Request&) { return json_response(release(version, url, sig)); });
  route(svc, package_path, [package, before_last_byte](const Request&) {
    // before_last_byte goes to Response unchanged; it is empty when the caller passes none.
    return Response{200, package, "application/octet-stream", {}, before_last_byte};
  });
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace e2e
