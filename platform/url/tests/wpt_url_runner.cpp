// Runs web-platform-tests URL data against the parser: urltestdata (input, base, expected
// components or "failure"), toascii host data (input, output) and percent-encoding data
// (input, output by encoding; only "utf-8" is ours). Prints each failing case and a closing
// "N passed, M failed" line; exits non-zero below the pass threshold (percent, default 100).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: wpt_url_runner FILE.json [MIN_PASS_PERCENT]\n";
    return 2;
  }
  const double threshold = argc == 3 ? std::atof(argv[2]) : 100.0;
  std::ifstream file(argv[1]);
  if (!file) {
    std::cerr << "cannot open " << argv[1] << "\n";
    return 2;
  }
  json cases;
  try {
    cases = json::parse(file);
  } catch (const json::exception& e) {
    std::cerr << argv[1] << ": " << e.what() << "\n";
    return 2;
  }
  int passed = 0, failed = 0;
  for (const json& c : cases) {
    if (!c.is_object()) continue;  // a comment
    Mismatches mismatches;
    if (c.contains("output") && c["output"].is_object())
      mismatches = run_percent_case(c);
    else if (c.contains("output"))
      mismatches = run_host_case(c);
    else
      mismatches = run_url_case(c);
    if (mismatches.empty()) {
      ++passed;
      continue;
    }
    ++failed;
    std::cout << "FAIL input " << c["input"].dump();
    if (c.contains("base") && !c["base"].is_null()) std::cout << " base " << c["base"].dump();
    std::cout << "\n";
    for (const auto& m : mismatches) std::cout << "  " << m << "\n";
  }
  std::cout << passed << " passed, " << failed << " failed" << std::endl;
  const int total = passed + failed;
  return total > 0 && 100.0 * passed >= threshold * total ? 0 : 1;
}
