// Runs a web-platform-tests URL data file against the parser: urltestdata (input, base, expected
// components or "failure"), host data such as toascii (input, output) and percent-encoding data
// (input, output by encoding; only "utf-8" is ours). Cases of other kinds (setters, form
// decoding, an empty host) are counted as skipped. Prints each failing case and a closing
// "N passed, M failed" line, followed by "(J known)", ", K skipped" and ", L lone surrogates
// read as U+FFFD" when there are any.
//   wpt_url_runner FILE.json [KNOWN_FAILURES.md]
// Exits 0 when every failing case is listed in the known-failures file under the heading
// "## FILE.json" (an indented line holding what follows "FAIL " here) and every listed case
// fails; 1 otherwise; 2 when a file cannot be read.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "url/url.hpp"

namespace {

using nlohmann::json;
using Mismatches = std::vector<std::string>;

void compare(Mismatches& out, const char* field, const std::string& got,
             const std::string& expected) {
  if (got != expected)
    out.push_back(std::string(field) + ": got " + json(got).dump() + ", expected " +
                  json(expected).dump());
}

Mismatches run_url_case(const json& c) {
  Mismatches out;
  const std::string input = c["input"];
  const bool expect_failure = c.value("failure", false);
  common::Result<url::Url> parsed = common::err("no base");
  if (c.contains("base") && c["base"].is_string()) {
    auto base = url::parse_url(c["base"].get<std::string>());
    if (base.ok())
      parsed = url::parse_url(input, base.value());
    else if (!expect_failure)
      out.push_back("base failed: " + base.error());
  } else {
    parsed = url::parse_url(input);
  }
  if (!out.empty()) return out;
  if (expect_failure) {
    if (parsed.ok()) out.push_back("parsed, expected failure: " + json(parsed->href()).dump());
    return out;
  }
  if (!parsed.ok()) return {"failed: " + parsed.error()};
  const url::Url& u = parsed.value();
  const std::pair<const char*, std::string> fields[] = {
      {"href", u.href()},         {"protocol", u.protocol()}, {"username", u.username()},
      {"password", u.password()}, {"host", u.host()},         {"hostname", u.hostname()},
      {"port", u.port()},         {"pathname", u.pathname()}, {"search", u.search()},
      {"hash", u.hash()},         {"origin", u.origin()}};
  for (const auto& [field, got] : fields)
    if (c.contains(field)) compare(out, field, got, c[field].get<std::string>());
  return out;
}

Mismatches run_host_case(const json& c) {
  auto parsed = url::parse_url("https://" + c["input"].get<std::string>() + "/x");
  if (c["output"].is_null()) {
    if (parsed.ok()) return {"parsed, expected failure: " + json(parsed->href()).dump()};
    return {};
  }
  if (!parsed.ok()) return {"failed: " + parsed.error()};
  const std::string host = c["output"];
  Mismatches out;
  compare(out, "host", parsed->host(), host);
  compare(out, "hostname", parsed->hostname(), host);
  compare(out, "pathname", parsed->pathname(), "/x");
  compare(out, "href", parsed->href(), "https://" + host + "/x");
  return out;
}

Mismatches run_percent_case(const json& c) {
  const std::string input = c["input"];
  const std::string expected = c["output"]["utf-8"];
  auto parsed = url::parse_url("https://doesnotmatter.invalid/?" + input + "#" + input);
  if (!parsed.ok()) return {"failed: " + parsed.error()};
  Mismatches out;
  compare(out, "search", parsed->search(), "?" + expected);
  compare(out, "hash", parsed->hash(), "#" + expected);
  return out;
}

// The case's mismatches, or none when it is not a case this parser can run.
std::optional<Mismatches> run_case(const json& c) {
  if (!c.contains("input") || !c["input"].is_string()) return std::nullopt;
  if (c.contains("href") || c.contains("failure")) return run_url_case(c);
  if (!c.contains("output")) return std::nullopt;
  const json& output = c["output"];
  if (output.is_object())
    return output.contains("utf-8") ? std::optional(run_percent_case(c)) : std::nullopt;
  // An empty host cannot be written into a URL to test it, as the suite's own harness says.
  if ((output.is_string() || output.is_null()) && !c["input"].get<std::string>().empty())
    return run_host_case(c);
  return std::nullopt;
}

// What the runner prints after "FAIL ": the input, and the base when there is one.
std::string case_key(const json& c) {
  std::string key = "input " + c["input"].dump();
  if (c.contains("base") && c["base"].is_string()) key += " base " + c["base"].dump();
  return key;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at `i`, or -1.
int escaped_unit(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int digit = hex_value(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The JSON text with each escaped lone surrogate ("\uD800" outside a pair) replaced by "\uFFFD",
// as a browser's conversion of the case's string to a URL's input does, counted in `replaced`.
// The JSON reader refuses lone surrogates.
std::string replace_lone_surrogates(std::string_view text, int& replaced) {
  auto is_high = [](int u) { return u >= 0xD800 && u <= 0xDBFF; };
  auto is_low = [](int u) { return u >= 0xDC00 && u <= 0xDFFF; };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    const int unit = escaped_unit(text, i);
    if (unit < 0) {  // another escape, such as "\\"
      out += text.substr(i, 2);
      i += 2;
    } else if (is_high(unit) && is_low(escaped_unit(text, i + 6))) {
      out += text.substr(i, 12);
      i += 12;
    } else if (is_high(unit) || is_low(unit)) {
      out += "\\uFFFD";
      ++replaced;
      i += 6;
    } else {
      out += text.substr(i, 6);
      i += 6;
    }
  }
  return out;
}

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The indented lines under "## <file_name>" in a known-failures file.
std::set<std::string> read_known(const std::string& text, const std::string& file_name) {
  std::set<std::string> known;
  std::istringstream lines(text);
  bool in_section = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("## ", 0) == 0)
      in_section = line.substr(3) == file_name;
    else if (in_section && line.rfind("    ", 0) == 0)
      known.insert(line.substr(line.find_first_not_of(' ')));
  }
  return known;
}

// The cases of a file: an array of cases and comments, or (setters) an object of such arrays.
std::vector<const json*> cases_of(const json& data) {
  std::vector<const json*> cases;
  auto add = [&cases](const json& list) {
    for (const json& c : list)
      if (c.is_object()) cases.push_back(&c);
  };
  if (data.is_array()) add(data);
  if (data.is_object())
    for (const auto& [name, list] : data.items())
      if (list.is_array()) add(list);
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: wpt_url_runner FILE.json [KNOWN_FAILURES.md]\n";
    return 2;
  }
  const std::string path = argv[1];
  auto text = read_text(path);
  std::optional<std::string> known_text = argc == 3 ? read_text(argv[2]) : std::string();
  if (!text || !known_text) {
    std::cerr << "cannot open " << (text ? argv[2] : argv[1]) << "\n";
    return 2;
  }
  json data;
  int surrogates = 0;
  try {
    data = json::parse(replace_lone_surrogates(*text, surrogates));
  } catch (const json::exception& e) {
    std::cerr << path << ": " << e.what() << "\n";
    return 2;
  }
  std::set<std::string> known =
      read_known(*known_text, std::filesystem::path(path).filename().string());
  int passed = 0, failed = 0, known_failed = 0, skipped = 0;
  std::set<std::string> seen, known_seen;
  for (const json* c : cases_of(data)) {
    auto mismatches = run_case(*c);
    if (!mismatches) {
      ++skipped;
      continue;
    }
    const std::string key = case_key(*c);
    seen.insert(key);
    if (mismatches->empty()) {
      ++passed;
      continue;
    }
    ++failed;
    if (known.count(key)) {
      ++known_failed;
      known_seen.insert(key);
      std::cout << "KNOWN " << key << "\n";
      continue;
    }
    std::cout << "FAIL " << key << "\n";
    for (const auto& m : *mismatches) std::cout << "  " << m << "\n";
  }
  bool stale = false;
  for (const auto& key : known) {
    if (known_seen.count(key)) continue;
    stale = true;
    std::cout << "STALE " << key << (seen.count(key) ? " passes" : " is not in the file")
              << ", yet is listed as a known failure\n";
  }
  std::cout << passed << " passed, " << failed << " failed";
  if (known_failed) std::cout << " (" << known_failed << " known)";
  if (skipped) std::cout << ", " << skipped << " skipped";
  if (surrogates) std::cout << ", " << surrogates << " lone surrogates read as U+FFFD";
  std::cout << std::endl;
  const bool ran = passed + failed + skipped > 0;
  return ran && failed == known_failed && !stale ? 0 : 1;
}
