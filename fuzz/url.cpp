// Any byte string, absolute and against bases: a parse must be a fixpoint of its own serialisation.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The static bases are parsed once and reused by every input.
  static const url::Url bases[] = {url::parse_url("https://user:pw@qim.app:8443/a/b?c#d").value(),
                                   url::parse_url("file:///C:/dir/f").value(),
                                   url::parse_url("sc://h/p/q").value(),
                                   url::parse_url("data:text/plain,x").value()};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Failed parses are skipped. A parse is accepted only if its href parses again to the same href.
  // Any difference aborts, so the fuzzer keeps the input.
  auto check = [](const common::Result<url::Url>& u) {
    if (!u.ok()) return;
    auto again = url::parse_url(u->href());
    if (!again.ok() || again->href() != u->href()) std::abort();
  };
  check(url::parse_url(input));
  // The same input is resolved against each of the four bases, which differ in scheme and form.
  for (const auto& base : bases) check(url::parse_url(input, base));
  return 0;
}
