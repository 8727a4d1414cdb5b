/*
 * Holds the fixed table of supported video services and builds, once per process, the compiled
 * link pattern for each. The picker looks up a service by key, tests each visited address against
 * that service's pattern, and picks the window title from the page's text or the service's
 * default.
 */
#include "provider_browser/providers.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/utf8.hpp"
#include "provider_browser/hosts.hpp"

namespace provider_browser {
namespace {

// The order here is the order of the pattern table: entry i of build_provider_patterns takes key
// i.
constexpr std::array<Provider, 3> PROVIDERS{{
    {"youtube", "https://www." QIM_YOUTUBE_HOST, "YouTube"},
    {"vk", "https://" QIM_VK_HOST "/video", "VK Видео"},
    {"rutube", "https://" QIM_RUTUBE_HOST, "Rutube"},
}};

// A host goes into a pattern with its dots escaped; the build refuses hosts with other
// characters than letters, digits, "-" and ".".
std::string escape_host(std::string_view host) {
  std::string out;
  for (char c : host) {
    if (c == '.') out += '\\';
    out += c;
  }
  return out;
}

std::string pattern_text(std::string_view key) {
  if (key == "youtube") {
    return "^https?://(?:www\\.|m\\.)?(?:" + escape_host(QIM_YOUTUBE_HOST) +
           "/(?:watch\\?v=|shorts/|v/|embed/|live/)[A-Za-z0-9_-]{11}|" +
           escape_host(QIM_YOUTUBE_SHORT_HOST) + "/[A-Za-z0-9_-]{11})";
  }
  if (key == "vk") {
    return "^https?://(?:www\\.|m\\.)?" + escape_host(QIM_VK_HOST) +
           "/(?:video-?\\d+_\\d+|clip-?\\d+_\\d+)";
  }
  return "^https?://(?:www\\.)?" + escape_host(QIM_RUTUBE_HOST) +
         "/(?:video|shorts|play/embed)/[A-Za-z0-9]+";
}

// Aborting here means provider_patterns never holds a null pattern.
std::unique_ptr<const re2::RE2> compile_regex(const std::string& text) {
  RE2::Options options;  // case-sensitive, UTF-8, "^" only at the start of the text
  options.set_log_errors(false);
  auto re = std::make_unique<const re2::RE2>(text, options);
  if (!re->ok()) {
    std::fprintf(stderr, "link pattern does not compile: %s: %s\n", text.c_str(),
                 re->error().c_str());
    std::abort();
  }
  return re;
}

// The White_Space property of Unicode.
bool is_white_space(char32_t cp) {
  // Tests single code points and closed ranges; a code point outside them, including every
  // surrogate or invalid value, is not space.
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::optional<Provider> find_provider(std::string_view key) {
  for (const auto& p : PROVIDERS) {
    if (p.key == key) return p;
  }
  return std::nullopt;
}

ProviderPatterns build_provider_patterns() {
  ProviderPatterns table;
  for (std::size_t i = 0; i < PROVIDERS.size(); ++i) {
    table[i].key = PROVIDERS[i].key;
    table[i].pattern = compile_regex(pattern_text(PROVIDERS[i].key));
  }
  return table;
}

const ProviderPatterns& provider_patterns() {
  // Allocated once and deliberately never deleted, so no static destructor can run while another
  // thread still holds a reference.
  static const ProviderPatterns* const PROVIDER_PATTERNS =
      new ProviderPatterns(build_provider_patterns());
  return *PROVIDER_PATTERNS;
}

const ProviderPattern* find_pattern(std::string_view key) {
  for (const auto& entry : provider_patterns()) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

bool is_provider_link(const re2::RE2& pattern, std::string_view text) {
  // The leading "^" anchors the match, while PartialMatch lets anything follow it, such as
  // "&t=42s#comments" after a video id.
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

bool is_blank(std::string_view text) {
  // next_code_point advances i by the bytes it consumed. An empty text skips the loop and counts
  // as blank, so an empty title falls back to the default.
  for (std::size_t i = 0; i < text.size();) {
    // An ill-formed part is no space.
    auto cp = common::next_code_point(text, i);
    if (!cp || !is_white_space(*cp)) return false;
  }
  return true;
}

std::string choose_title(const std::optional<std::string>& title, std::string_view default_title) {
  // A title of only spaces or tabs is replaced by the default title; any other text is returned
  // exactly as given, with its surrounding spaces.
  if (title && !is_blank(*title)) return *title;
  return std::string(default_title);
}

}  // namespace provider_browser
