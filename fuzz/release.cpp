// The release-record reader over any JSON text, then the platform choice for the kinds we ship;
// an error is one short line.
// An input starting with "D" goes to the date check alone, one with "L" to the Content-Length
// reader (the two texts of a record or a response the server chooses freely).
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/utf8.hpp"
#include "protocol.hpp"

namespace {

// What the server sends reaches an error only as a short excerpt with its control characters
// shown: the error is one short line of UTF-8.
void check_error(const std::string& error) {
  if (error.size() > 1000 || !common::is_valid_utf8(error)) std::abort();
  for (unsigned char c : error) {
    if (c < 0x20 || c == 0x7f) std::abort();
  }
}

}  // namespace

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
  if (!value.ok()) {
    check_error(value.error());
    return 0;
  }
  auto record = updater::read_release(value.value());
  if (!record.ok()) {
    check_error(record.error());
    return 0;
  }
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
