// Minisign signature verification of a downloaded package.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace updater {

// Checks `package` against `signature_base64` (the base64 of a minisign signature file) with
// `pubkey_base64` (the base64 of a minisign public-key file). Both the prehashed ("ED") and the
// legacy ("Ed") signature forms are accepted; the trusted comment is covered by the global
// signature and must verify too.
common::Result<void> verify_signature(std::string_view package, std::string_view signature_base64,
                                      std::string_view pubkey_base64);

}  // namespace updater
