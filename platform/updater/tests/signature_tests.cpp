// Signature checks against packages signed by the real minisign CLI.
#include <gtest/gtest.h>

#include "base64/base64.hpp"
#include "signature.hpp"
#include "test_support.hpp"

namespace updater {
namespace {

using testing::read_file;

// SetUpTestSuite runs once for the suite: it makes two key pairs with the minisign CLI, writes a
// package holding a NUL and a 0xff byte, and keeps the public key and three signatures of it
// (prehashed, legacy, and one by the other key) in static pointers that every test reads.
class Signature : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(testing::scratch_dir("sig"));
    auto release = testing::make_key(*dir_, "release");
    auto other = testing::make_key(*dir_, "other");
    // The length is passed explicitly because the literal contains a NUL, where a C-string
    // constructor would stop.
    package_ = new std::string("MZ the package \x00\xff bytes", 24);
    auto file = *dir_ / "package.exe";
    testing::write_file(file, *package_);
    // verify_signature takes the key as base64 of the whole .pub file, not of the key line inside
    // it.
    pubkey_ = new std::string(base64::base64_encode(read_file(release.pub)));
    prehashed_ = new std::string(read_file(testing::sign(release, file)));
    legacy_ = new std::string(read_file(testing::sign(release, file, true)));
    by_other_ = new std::string(read_file(testing::sign(other, file)));
  }
  static inline std::filesystem::path* dir_;
  static inline std::string* package_;
  static inline std::string* pubkey_;
  static inline std::string* prehashed_;
  static inline std::string* legacy_;
  static inline std::string* by_other_;
};

// Signatures reach verify_signature the same way: base64 of the whole .minisig file.
std::string b64(const std::string& s) {
  return base64::base64_encode(s);
}

// Replaces the `n`th line (0-based) of a minisign file.
std::string with_line(const std::string& file, size_t n, const std::string& line) {
  // Every line is rejoined with "\n", so a last line without a newline gains one; at() throws when
  // the file has fewer than n+1 lines.
  std::vector<std::string> lines;
  std::stringstream ss(file);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  lines.at(n) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string line(const std::string& file, size_t n) {
  std::stringstream ss(file);
  std::string l;
  for (size_t i = 0; i <= n; ++i) std::getline(ss, l);
  return l;
}

// The signature line with its algorithm replaced.
std::string with_algorithm(const std::string& file, const std::string& alg) {
  auto raw = base64::base64_decode(line(file, 1)).value();
  raw.replace(0, 2, alg);
  return with_line(file, 1, base64::base64_encode(raw));
}

TEST_F(Signature, VerifiesAndRefuses) {
  const std::string kFailed = "The signature verification failed";
  const std::string kEncoding = "Invalid encoding in minisign data";
  std::string tampered = *package_;
  // Flipping the low bit of one byte keeps the length but changes the content, which both
  // signature forms must detect.
  tampered[5] ^= 1;
  auto key_file = base64::base64_decode(*pubkey_).value();
  auto raw_key = base64::base64_decode(line(key_file, 1)).value();
  raw_key.replace(0, 2, "Ex");
  // The same key file rebuilt with CRLF line ends is expected to verify.
  std::string key_crlf = line(key_file, 0) + "\r\n" + line(key_file, 1) + "\r\n";
  // In the megabyte case 750,000 bytes of 0xff encode to 1,000,000 base64 characters, all "/", and
  // the error quotes the first 120 followed by "…" and the full count. In the base64 errors the
  // symbol is given as its ASCII code: "!" is 33 at offset 4 of "Zm9v!mFy".
  struct Case {
    const char* name;
    std::string package, signature, key;
    std::string error;  // empty: verifies
  } cases[] = {
      {"prehashed", *package_, b64(*prehashed_), *pubkey_, ""},
      {"legacy", *package_, b64(*legacy_), *pubkey_, ""},
      {"key with CRLF lines", *package_, b64(*prehashed_), b64(key_crlf), ""},
      {"another key", *package_, b64(*by_other_), *pubkey_,
       "The signature was created with a different key than the one provided"},
      {"tampered package", tampered, b64(*prehashed_), *pubkey_, kFailed},
      {"tampered package, legacy", tampered, b64(*legacy_), *pubkey_, kFailed},
      {"tampered trusted comment", *package_,
       b64(with_line(*prehashed_, 2, "trusted comment: release 9.9.9")), *pubkey_, kFailed},
      {"bad base64 key", *package_, b64(*prehashed_), "Zm9v!mFy", "Invalid symbol 33, offset 4."},
      {"bad base64 signature", *package_, "@AAA", *pubkey_, "Invalid symbol 64, offset 0."},
      {"key not UTF-8", *package_, b64(*prehashed_), b64("\xff\xfe"),
       "`//4=` cannot be decoded as base64 text: it must be the contents of the signature file "
       "as a string"},
      // The error quotes a short excerpt of what the release record sent, not all of it.
      {"signature not UTF-8, a megabyte of it", *package_, b64(std::string(750'000, '\xff')),
       *pubkey_,
       "`" + std::string(120, '/') +
           "\u2026 (1000000 bytes in all)` cannot be decoded as base64 text: it must be the "
           "contents of the signature file as a string"},
      {"key not a key file", *package_, b64(*prehashed_), b64("hello"), kEncoding},
      {"signature missing lines", *package_, b64(line(*prehashed_, 0) + "\n"), *pubkey_, kEncoding},
      {"signature line too short", *package_, b64(with_line(*prehashed_, 1, "RWQ=")), *pubkey_,
       kEncoding},
      {"key algorithm", *package_, b64(*prehashed_),
       b64(line(key_file, 0) + "\n" + base64::base64_encode(raw_key) + "\n"),
       "Unexpected signature algorithm"},
      {"signature algorithm", *package_, b64(with_algorithm(*prehashed_, "EX")), *pubkey_,
       "This signature algorithm is not supported by this implementation"},
      {"prehashed marked legacy", *package_, b64(with_algorithm(*prehashed_, "Ed")), *pubkey_,
       kFailed},
  };
  for (const auto& c : cases) {
    auto r = verify_signature(c.package, c.signature, c.key);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace updater
