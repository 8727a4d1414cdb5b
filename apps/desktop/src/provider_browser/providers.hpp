// The three video services of the picker: their keys, home pages, default titles and the
// compiled link patterns that recognise a video link among the addresses visited in a picker.
#pragma once

#include <re2/re2.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace provider_browser {

struct Provider {
  std::string_view key;            // "youtube", "vk" or "rutube"
  std::string_view home_page;      // where the picker opens
  std::string_view default_title;  // the picker's title when the page gives none
};

// The provider of `key`, compared as whole text, byte for byte; none for any other text.
std::optional<Provider> find_provider(std::string_view key);

struct ProviderPattern {
  std::string_view key;
  std::unique_ptr<const re2::RE2> pattern;
};

using ProviderPatterns = std::array<ProviderPattern, 3>;

// Compiles the three patterns in table order. A pattern that does not compile is a fault of the
// program: it aborts rather than publishing a partial table.
ProviderPatterns build_provider_patterns();

// PROVIDER_PATTERNS: built once on first use (a second thread waits for the first build), read
// without a lock afterwards and never freed, so references into it stay valid for the process.
const ProviderPatterns& provider_patterns();

// The entry of `key` in PROVIDER_PATTERNS, or null.
const ProviderPattern* find_pattern(std::string_view key);

// Whether `text` (a URL's serialisation) is a link of the pattern's service: one search whose
// match must start at the first character; what follows the matched part is not examined.
bool is_provider_link(const re2::RE2& pattern, std::string_view text);

// The given title when anything but white space is left after trimming it (used untrimmed),
// else the provider's default title.
std::string choose_title(const std::optional<std::string>& title, std::string_view default_title);

// Whether `text` holds nothing but Unicode white space (UTF-8; an invalid byte is not space).
bool is_blank(std::string_view text);

inline constexpr std::string_view PICKER_USER_AGENT =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36 QIMPickerBrowser/1.0";

struct WindowSize {
  int width;
  int height;
};
inline constexpr WindowSize PROVIDER_WINDOW_SIZE{1100, 760};

inline constexpr std::string_view PROVIDER_WINDOW_LABEL = "provider-browser";

}  // namespace provider_browser
