// Reading the "updater" settings object.
#include "updater/settings.hpp"

#include "url/url.hpp"

namespace updater {
namespace {

using nlohmann::json;

// The member under `name` or its other accepted spelling; null when neither is present.
const json* member(const json& obj, const char* name, const char* other = nullptr) {
  // When both spellings are present, the first wins and the second is not looked at.
  if (auto it = obj.find(name); it != obj.end()) return &*it;
  if (other) {
    if (auto it = obj.find(other); it != obj.end()) return &*it;
  }
  return nullptr;
}

common::Result<bool> read_switch(const json& obj, const char* name, const char* other) {
  const json* v = member(obj, name, other);
  // Absent and null both read as false, so each switch stays off unless it is set to true.
  if (!v || v->is_null()) return false;
  if (!v->is_boolean())
    return common::err(std::string("invalid type for `") + name + "`: expected a boolean");
  return v->get<bool>();
}

common::Result<std::vector<std::string>> read_texts(const json& v, const char* name) {
  // One non-string element rejects the whole list, with the same message as a value that is not a
  // list.
  if (!v.is_array()) {
    return common::err(std::string("invalid type for `") + name + "`: expected a list of texts");
  }
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) {
      return common::err(std::string("invalid type for `") + name + "`: expected a list of texts");
    }
    out.push_back(e.get<std::string>());
  }
  return out;
}

common::Result<void> read_windows(const json& v, UpdaterSettings& s) {
  // A null `windows` leaves install_mode and installer_args as they were.
  if (v.is_null()) return {};
  if (!v.is_object()) return common::err("invalid type for `windows`: expected an object");
  if (const json* mode = member(v, "installMode", "install-mode"); mode && !mode->is_null()) {
    // A non-string mode becomes empty text, which matches no name and fails with the value's JSON
    // form: 3 gives "invalid value for `installMode`: 3".
    std::string m = mode->is_string() ? mode->get<std::string>() : "";
    if (m == "passive") {
      s.install_mode = InstallMode::Passive;
    } else if (m == "quiet") {
      s.install_mode = InstallMode::Quiet;
    } else if (m == "basicUi") {
      s.install_mode = InstallMode::BasicUi;
    } else {
      return common::err("invalid value for `installMode`: " + mode->dump() +
                         ", expected one of `basicUi`, `quiet`, `passive`");
    }
  }
  // Arguments that are present and not null replace the whole list.
  if (const json* a = member(v, "installerArgs", "installer-args"); a && !a->is_null()) {
    auto args = read_texts(*a, "installerArgs");
    if (!args) return common::err(args.error());
    s.installer_args = std::move(args).value();
  }
  return {};
}

}  // namespace

common::Result<UpdaterSettings> read_settings(const json& value) {
  if (!value.is_object())
    return common::err("invalid type for the updater settings: expected an object");
  UpdaterSettings s;
  // All three switches are read before any error is returned; the first failing one, in this
  // order, is the one reported.
  auto insecure = read_switch(value, "dangerousInsecureTransportProtocol",
                              "dangerous-insecure-transport-protocol");
  auto certs = read_switch(value, "dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs");
  auto hosts =
      read_switch(value, "dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames");
  for (auto* r : {&insecure, &certs, &hosts}) {
    if (!*r) return common::err(r->error());
  }
  // The insecure switch is set before the endpoints are read, because their https check consults
  // it.
  s.dangerous_insecure_transport_protocol = insecure.value();
  s.dangerous_accept_invalid_certs = certs.value();
  s.dangerous_accept_invalid_hostnames = hosts.value();

  // pubkey is required and has only one spelling; a non-string value and a missing one give
  // different errors.
  if (const json* pk = member(value, "pubkey"); pk && pk->is_string()) {
    s.pubkey = pk->get<std::string>();
  } else if (pk) {
    return common::err("invalid type for `pubkey`: expected a string");
  } else {
    return common::err("the updater settings have no `pubkey`");
  }

  // A present `windows`, even a null one, goes through read_windows, which returns early on null.
  if (const json* w = member(value, "windows")) {
    auto r = read_windows(*w, s);
    if (!r) return common::err(r.error());
  }

  if (const json* eps = member(value, "endpoints"); eps && !eps->is_null()) {
    auto texts = read_texts(*eps, "endpoints");
    if (!texts) return common::err(texts.error());
    for (const auto& t : texts.value()) {
      auto u = url::parse_url(t);
      if (!u) return common::err(u.error());
      // Example: an "http" endpoint fails unless dangerousInsecureTransportProtocol is true; every
      // scheme other than https is treated alike.
      if (u->scheme() != "https" && !s.dangerous_insecure_transport_protocol) {
        return common::err(
            "The configured updater endpoint must use a secure protocol like `https`.");
      }
      // Endpoints are stored as the parser's href, in input order; when they are absent or null,
      // the list stays empty.
      s.endpoints.push_back(u->href());
    }
  }
  return s;
}

}  // namespace updater
