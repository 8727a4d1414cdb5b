// Reading the release record that the update endpoint returns.
#include <string>

#include "common/text.hpp"
#include "protocol.hpp"
#include "url/url.hpp"

namespace updater {
namespace {

using nlohmann::json;

// The error for a required field that is absent or null.
std::string not_set(std::string_view field) {
  return "the `" + std::string(field) + "` field was not set on the updater response";
}

// The stored URL is the parser's href, so the record keeps the parser's form, not the server's
// exact text; a parse failure passes the parser's message through.
common::Result<std::string> read_url(const json& v, std::string_view field) {
  if (!v.is_string())
    return common::err("invalid type for `" + std::string(field) + "`: expected a string");
  auto u = url::parse_url(v.get<std::string>());
  if (!u) return common::err(u.error());
  return u->href();
}

// Only a JSON string is accepted; numbers and other types are not converted.
common::Result<std::string> read_text(const json& v, std::string_view field) {
  if (!v.is_string())
    return common::err("invalid type for `" + std::string(field) + "`: expected a string");
  return v.get<std::string>();
}

// The key is the server's text: errors quote an excerpt of it.
common::Result<PlatformEntry> read_entry(const json& v, std::string_view key) {
  const std::string quoted = "`" + common::excerpt(key) + "`";
  if (!v.is_object())
    return common::err("invalid type for platform " + quoted + ": expected an object");
  auto u = v.find("url");
  auto s = v.find("signature");
  // Both fields are checked for presence before either is read, so a missing signature is reported
  // even when the url would not parse.
  if (u == v.end()) return common::err("the `url` field was not set on platform " + quoted);
  if (s == v.end()) return common::err("the `signature` field was not set on platform " + quoted);
  auto url = read_url(*u, "url");
  if (!url) return common::err(url.error());
  auto sig = read_text(*s, "signature");
  if (!sig) return common::err(sig.error());
  return PlatformEntry{std::move(url).value(), std::move(sig).value()};
}

// Reads `n` digits at `pos` as a number.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  // The bounds check comes first, so text that ends early fails without a read past its end; a
  // non-digit also fails, leaving a partial value in out.
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

common::Result<void> check_rfc3339(std::string_view s) {
  // date-time = full-date "T" full-time; full-time = HH:MM:SS[.frac] ("Z" / ("+"/"-") HH:MM)
  int year, month, day, hour, minute, second;
  // An offset at or past the end means the text stopped short; otherwise the message gives the
  // zero-based offset of the first unexpected character.
  auto bad = [&](size_t at) {
    return common::err(at >= s.size() ? std::string("the date and time end too early")
                                      : "unexpected character at offset " + std::to_string(at));
  };
  auto expect = [&](size_t at, std::string_view allowed) {
    return at < s.size() && allowed.find(s[at]) != std::string_view::npos;
  };
  // The layout is fixed, YYYY-MM-DD and then HH:MM:SS from offset 11, so each field's offset is
  // known in advance. Values are range-checked only after the whole syntax has passed.
  if (!digits(s, 0, 4, year)) return bad(0);
  if (!expect(4, "-")) return bad(4);
  if (!digits(s, 5, 2, month)) return bad(5);
  if (!expect(7, "-")) return bad(7);
  if (!digits(s, 8, 2, day)) return bad(8);
  // The date and the time may be separated by "T", "t" or a space.
  if (!expect(10, "Tt ")) return bad(10);
  if (!digits(s, 11, 2, hour)) return bad(11);
  if (!expect(13, ":")) return bad(13);
  if (!digits(s, 14, 2, minute)) return bad(14);
  if (!expect(16, ":")) return bad(16);
  if (!digits(s, 17, 2, second)) return bad(17);
  size_t pos = 19;
  // A fraction needs at least one digit after the dot and may have any number of them; its value
  // is not used.
  if (expect(pos, ".")) {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return bad(pos);
  }
  if (expect(pos, "Zz")) {
    ++pos;
  } else if (expect(pos, "+-")) {
    int oh, om;
    // The offset is a sign followed by HH:MM, six characters counted from pos, hence pos += 6
    // below.
    if (!digits(s, pos + 1, 2, oh)) return bad(pos + 1);
    if (!expect(pos + 3, ":")) return bad(pos + 3);
    if (!digits(s, pos + 4, 2, om)) return bad(pos + 4);
    if (oh > 23 || om > 59) return common::err("the time offset is out of range");
    pos += 6;
  } else {
    return bad(pos);
  }
  // Example: a newline after the "Z" fails here rather than being ignored.
  if (pos != s.size()) return common::err("unexpected text after the date and time");
  // A year divisible by 4 is a leap year unless it is divisible by 100 and not by 400.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return common::err("the month is out of range");
  // The bool adds 1, giving February 29 days in a leap year.
  if (day < 1 || day > kDays[month - 1] + (month == 2 && leap)) {
    return common::err("the day is out of range");
  }
  // A second of 60 is let through, which allows a leap second.
  if (hour > 23 || minute > 59 || second > 60) return common::err("the time is out of range");
  return {};
}

common::Result<ReleaseRecord> read_release(const json& value) {
  if (!value.is_object()) return common::err("invalid type for the release: expected an object");
  ReleaseRecord r;
  // The whole object is kept as received, including fields this reader does not interpret.
  r.raw = value;
  auto version = value.find("version");
  auto name = value.find("name");
  // Having both spellings is an error, not a choice of one over the other.
  if (version != value.end() && name != value.end()) {
    return common::err("the release carries both `version` and `name`");
  }
  if (version == value.end()) version = name;
  if (version == value.end()) return common::err(not_set("version"));
  auto vtext = read_text(*version, "version");
  if (!vtext) return common::err(vtext.error());
  std::string_view vs = vtext.value();
  while (vs.starts_with('v')) vs.remove_prefix(1);
  auto parsed = semver::parse_version(vs);
  if (!parsed) return common::err(parsed.error());
  r.version = std::move(parsed).value();

  // Here and below, a null optional field is treated as absent.
  if (auto it = value.find("notes"); it != value.end() && !it->is_null()) {
    auto t = read_text(*it, "notes");
    if (!t) return common::err(t.error());
    r.notes = std::move(t).value();
  }
  if (auto it = value.find("pub_date"); it != value.end() && !it->is_null()) {
    auto t = read_text(*it, "pub_date");
    if (!t) return common::err(t.error());
    auto ok = check_rfc3339(t.value());
    // The date reader's message is prefixed with the field name.
    if (!ok) return common::err("invalid value for `pub_date`: " + ok.error());
    r.pub_date = std::move(t).value();
  }
  if (auto it = value.find("platforms"); it != value.end() && !it->is_null()) {
    // A null `platforms` falls through to the top-level url and signature.
    if (!it->is_object()) return common::err("invalid type for `platforms`: expected an object");
    std::map<std::string, PlatformEntry> platforms;
    for (const auto& [key, entry] : it->items()) {
      auto e = read_entry(entry, key);
      if (!e) return common::err(e.error());
      // A JSON object's keys are unique, so emplace never meets an existing key here.
      platforms.emplace(key, std::move(e).value());
    }
    r.platforms = std::move(platforms);
    // When platforms are present, the top-level url and signature are neither read nor required.
    return r;
  }
  auto u = value.find("url");
  // Without platforms, both url and signature are required; select_platform relies on this when it
  // dereferences them.
  if (u == value.end() || u->is_null()) return common::err(not_set("url"));
  auto url = read_url(*u, "url");
  if (!url) return common::err(url.error());
  r.url = std::move(url).value();
  auto s = value.find("signature");
  if (s == value.end() || s->is_null()) return common::err(not_set("signature"));
  auto sig = read_text(*s, "signature");
  if (!sig) return common::err(sig.error());
  r.signature = std::move(sig).value();
  return r;
}

common::Result<PlatformEntry> select_platform(const ReleaseRecord& record, std::string_view target,
                                              std::string_view arch, std::string_view bundle_type) {
  // read_release sets url and signature whenever platforms is absent, so these dereferences hold
  // for its records.
  if (!record.platforms) return PlatformEntry{*record.url, *record.signature};
  std::vector<std::string> keys;
  // Worked: target "linux", arch "x86_64" and bundle "deb" try "linux-x86_64-deb" and then
  // "linux-x86_64"; with bundle_type "unknown" only "linux-x86_64" is tried.
  if (bundle_type != "unknown") {
    keys.push_back(std::string(target) + "-" + std::string(arch) + "-" + std::string(bundle_type));
  }
  keys.push_back(std::string(target) + "-" + std::string(arch));
  for (const auto& k : keys) {
    if (auto it = record.platforms->find(k); it != record.platforms->end()) return it->second;
  }
  std::string list;
  // For the example above this gives "linux-x86_64-deb", "linux-x86_64", in the order the keys
  // were tried.
  for (const auto& k : keys) list += (list.empty() ? "\"" : ", \"") + k + "\"";
  return common::err("None of the fallback platforms `[" + list +
                     "]` were found in the response `platforms` object");
}

}  // namespace updater
