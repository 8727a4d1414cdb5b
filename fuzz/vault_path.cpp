// The vault path rule's promise: every accepted path, joined onto a vault folder and normalised,
// stays inside it; and its normal form is accepted again unchanged.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "vault/vault.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path vault = "/home/user/.local/share/QIM/vault";
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto rule = vault::vault_path_rule(input);
  if (!rule.ok()) return 0;
  const std::string& normal = rule.value();
  // The commands join only the normal form: backslashes in the raw text are separators to the
  // rule but not to this system's paths, so the raw text is no proof of anything.
  const auto joined = (vault / std::filesystem::path(normal)).lexically_normal();
  const auto rel = joined.lexically_relative(vault);
  if (rel.empty() || *rel.begin() == ".." || rel.is_absolute()) std::abort();
  auto again = vault::vault_path_rule(normal);
  if (!again.ok() || again.value() != normal) std::abort();
  return 0;
}
