// The release-record reader over any JSON text, then the platform choice for the kinds we ship.
// An input starting with "D" goes to the date check alone, one with "L" to the Content-Length
// reader (the two texts of a record or a response the server chooses freely).
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json.hpp"
#include "protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.starts_with('D')) {
    (void)updater::check_rfc3339(input.substr(1));
    return 0;
  }
  if (input.starts_with('L')) {
    auto total = updater::content_length_total(input.substr(1));
    if (total && input.size() == 1) std::abort();
    return 0;
  }
  // Read as the update check reads an answer.
  auto value = common::parse_json(input);
  if (!value.ok()) return 0;
  auto record = updater::read_release(value.value());
  if (!record.ok()) return 0;
  for (auto [target, arch, kind] : {std::array<std::string_view, 3>{"linux", "x86_64", "deb"},
                                    {"windows", "x86_64", "nsis"},
                                    {"darwin", "aarch64", ""}}) {
    auto entry = updater::select_platform(record.value(), target, arch, kind);
    if (entry.ok() && entry->url.empty() && entry->signature.empty() && !record->url) {
      // an entry chosen from "platforms" came from the record, so the record had that member
      if (!record->platforms) std::abort();
    }
  }
  return 0;
}
