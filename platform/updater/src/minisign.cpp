// Reading and checking minisign public keys and signature files with libsodium.
#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "base64/base64.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "signature.hpp"

namespace updater {
namespace {

// Returned for every structural failure of a key or signature file, so a wrong line count, a
// missing prefix and a wrongly sized decoded line all give this same text.
constexpr const char* kEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// A public key file's second line decodes to 42 bytes: two algorithm bytes, these eight key-id
// bytes, then the 32-byte Ed25519 key.
struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// The algorithm is the two leading bytes of the signature line and is checked later, in
// verify_signature; key_id must equal the public key's before any verification runs.
struct SignatureFile {
  std::string algorithm;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;  // without its prefix
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// The base64 setting or record text, decoded to the UTF-8 text of a minisign file.
common::Result<std::string> decode_file_text(std::string_view text) {
  // A failed decode passes the base64 reader's own error through; the UTF-8 check then rejects
  // input that decodes but is not the text of a file.
  auto bytes = base64::base64_decode(text);
  if (!bytes) return common::err(bytes.error());
  if (!common::is_valid_utf8(bytes.value())) {
    return common::err("`" + common::excerpt(text) +
                       "` cannot be decoded as base64 text: it must be the contents of the "
                       "signature file as a string");
  }
  return std::move(bytes).value();
}

// Lines of a minisign file; "\n" or "\r\n" endings, a last line may lack its ending.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Worked: "a\r\nb\n" gives "a" and "b", with no empty line after the final ending, while
  // "a\n\nb" keeps the empty middle line, so the lines the callers pick by position stay in place.
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<std::string> decode_line(std::string_view line, size_t expected_size) {
  auto bytes = base64::base64_decode(line);
  // The exact-length check rejects both short and long lines, so the callers' memcpy calls never
  // read past the decoded bytes.
  if (!bytes || bytes.value().size() != expected_size) return std::nullopt;
  return std::move(bytes).value();
}

common::Result<PublicKey> read_public_key(std::string_view text) {
  auto lines = split_lines(text);
  // Only the first two lines are read; any after them are ignored.
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return common::err(kEncoding);
  auto raw = decode_line(lines[1], 2 + 8 + crypto_sign_PUBLICKEYBYTES);
  if (!raw) return common::err(kEncoding);
  // The key must carry "Ed" whichever of the two forms the signature uses.
  if (raw->compare(0, 2, "Ed") != 0) return common::err("Unexpected signature algorithm");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
  return key;
}

common::Result<SignatureFile> read_signature_file(std::string_view text) {
  auto lines = split_lines(text);
  // Lines are taken by position: untrusted comment, signature, trusted comment, global signature;
  // lines after the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return common::err(kEncoding);
  }
  // 74 bytes: two algorithm bytes, eight key-id bytes and the 64-byte signature; the global
  // signature line is the 64 bytes alone.
  auto raw = decode_line(lines[1], 2 + 8 + crypto_sign_BYTES);
  auto global = decode_line(lines[3], crypto_sign_BYTES);
  if (!raw || !global) return common::err(kEncoding);
  SignatureFile sig;
  sig.algorithm = raw->substr(0, 2);
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, sig.signature.size());
  // Kept exactly as written after the prefix, because the global signature is checked over these
  // bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(sig.global_signature.data(), global->data(), sig.global_signature.size());
  return sig;
}

bool ed25519_ok(const unsigned char* sig, std::string_view message, const PublicKey& key) {
  // libsodium returns 0 only when the signature matches the message under the key; any other
  // result counts as a failure.
  return crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data()) == 0;
}

}  // namespace

common::Result<void> verify_signature(std::string_view package, std::string_view signature_base64,
                                      std::string_view pubkey_base64) {
  // sodium_init returns 1 when libsodium is already initialized, which passes this check, so
  // repeated calls work.
  if (sodium_init() < 0) return common::err("The signature verification failed");
  // The key is decoded and parsed before the signature, so a bad key is reported even when the
  // signature is bad too.
  auto key_text = decode_file_text(pubkey_base64);
  if (!key_text) return common::err(key_text.error());
  auto key = read_public_key(key_text.value());
  if (!key) return common::err(key.error());
  auto sig_text = decode_file_text(signature_base64);
  if (!sig_text) return common::err(sig_text.error());
  auto sig = read_signature_file(sig_text.value());
  if (!sig) return common::err(sig.error());

  // Checked before the key ids, so an unknown algorithm is reported as such rather than as a key
  // mismatch.
  if (sig->algorithm != "ED" && sig->algorithm != "Ed") {
    return common::err("This signature algorithm is not supported by this implementation");
  }
  if (sig->key_id != key->key_id) {
    return common::err("The signature was created with a different key than the one provided");
  }
  bool ok;
  // "ED" signs the 64-byte unkeyed BLAKE2b hash of the package instead of the package itself; "Ed"
  // signs the raw bytes.
  if (sig->algorithm == "ED") {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                       nullptr, 0);
    ok = ed25519_ok(sig->signature.data(),
                    std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()),
                    key.value());
  } else {
    ok = ed25519_ok(sig->signature.data(), package, key.value());
  }
  if (!ok) return common::err("The signature verification failed");

  // The message for the global signature is the 64 signature bytes followed directly by the
  // trusted comment, with no separator, so a change to either fails verification.
  std::string global(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
  global += sig->trusted_comment;
  if (!ed25519_ok(sig->global_signature.data(), global, key.value())) {
    return common::err("The signature verification failed");
  }
  return {};
}

}  // namespace updater
