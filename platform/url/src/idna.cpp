// Domain to ASCII. An ASCII domain is only lower-cased, its A-labels unchecked: the URL
// Standard's newer tests accept "xn--" and A-labels that this platform's ICU refuses. Any other
// domain goes whole through ICU's UTS #46 ToASCII with the URL Standard's options:
// nontransitional, CheckBidi and CheckJoiners on; UseSTD3ASCIIRules, CheckHyphens and
// VerifyDnsLength off.
#include <unicode/uidna.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "host.hpp"
#include "text.hpp"

namespace url::detail {

namespace {

struct UidnaClose {
  void operator()(UIDNA* p) const { uidna_close(p); }
};
using Uidna = std::unique_ptr<UIDNA, UidnaClose>;

// ICU reports hyphen and DNS length problems as errors; the URL Standard turns both checks off.
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// Opened once: an ICU UTS #46 instance is immutable and may be used from any thread at once.
const UIDNA* uts46() {
  static const Uidna instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    Uidna idna(uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status));
    if (U_FAILURE(status)) idna.reset();
    return idna;
  }();
  return instance.get();
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// `utf8` is well-formed UTF-8 holding at least one non-ASCII code point.
common::Result<std::string> uts46_to_ascii(std::string_view utf8) {
  auto fail = [] { return common::err("invalid domain name"); };
  const UIDNA* idna = uts46();
  if (idna == nullptr || utf8.size() > std::numeric_limits<std::int32_t>::max() - 16) return fail();
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  std::string out;
  auto convert = [&](std::size_t capacity) {
    out.assign(capacity, '\0');
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    return uidna_nameToASCII_UTF8(idna, utf8.data(), static_cast<std::int32_t>(utf8.size()),
                                  out.data(), static_cast<std::int32_t>(out.size()), &info,
                                  &status);
  };
  // A result longer than the first buffer is converted again at its size.
  std::int32_t length = convert(utf8.size() + 16);
  if (status == U_BUFFER_OVERFLOW_ERROR) length = convert(static_cast<std::size_t>(length));
  if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return fail();
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

common::Result<std::string> domain_to_ascii(std::string_view utf8) {
  if (!is_ascii(utf8)) {
    auto ascii = uts46_to_ascii(utf8);
    if (ascii.ok() && ascii->empty()) return common::err("empty host");
    return ascii;
  }
  std::string out;
  for (char c : utf8) out += static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  if (out.empty()) return common::err("empty host");
  return out;
}

}  // namespace url::detail
