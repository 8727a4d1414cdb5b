// The key and signature-file readers, one side from the input and the other a genuine file.
// The first byte picks the side: "K" the input is a public-key file, "S" a signature file (each
// base64-encoded here as the settings hold them), "b"/"c" the same but the input is passed as the
// base64 text itself, so the decoding and UTF-8 checks are reached too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base64/base64.hpp"
#include "signature.hpp"

namespace {
constexpr std::string_view kPackage = "fuzz package\n";
constexpr std::string_view kPublicKey =
    "untrusted comment: minisign public key 2CB8B02A4733732F\n"
    "RWQvczNHKrC4LHtzgsw6Lc7nsUrFAh+heBDrBKiXSTpnRN38BNc8prcD\n";
constexpr std::string_view kSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUQvczNHKrC4LFTlj49qtJs2UK6/6NdS1m1F+k6jNyxp9Szp5rTiZnbf2HwoRWdQNCaWedVQEemarcUkws1JguX6Splcv+"
    "5bugw=\n"
    "trusted comment: timestamp:0 file:pkg\n"
    "oDR4QwdOOhhB7Vp/L94+V7RbYYWs8EoGn5jROhVTBR7bB4okLawhGiS/E+lf27xHXPS995m/X/LB7IymWZj8Bg==\n";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string key = base64::base64_encode(kPublicKey);
  static const std::string signature = base64::base64_encode(kSignature);
  if (!updater::verify_signature(kPackage, signature, key).ok()) std::abort();
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 'K':
      (void)updater::verify_signature(kPackage, signature, base64::base64_encode(input));
      break;
    case 'S':
      (void)updater::verify_signature(kPackage, base64::base64_encode(input), key);
      break;
    case 'b':
      (void)updater::verify_signature(kPackage, input, key);
      break;
    case 'c':
      (void)updater::verify_signature(kPackage, signature, input);
      break;
    default:
      break;
  }
  return 0;
}
