// Building the configured updater and asking the update endpoints for a newer release.
#include <optional>
#include <string>

#include "common/json.hpp"
#include "http.hpp"
#include "limits.hpp"
#include "os/processes.hpp"
#include "protocol.hpp"
#include "updater/updater.hpp"
#include "url/url.hpp"

namespace updater {
namespace {

// One endpoint's answer. `record` set: a usable release; `stop`: end the check (204, or an error
// that ends the whole check); `remembered`: an error to keep while other endpoints are asked.
struct EndpointOutcome {
  std::optional<ReleaseRecord> record;
  bool no_update = false;
  std::optional<std::string> fatal;
  std::optional<std::string> remembered;
};

EndpointOutcome ask_endpoint(const std::string& address, const ClientOptions& client) {
  EndpointOutcome out;
  std::string body;
  bool success_status = false;
  bool too_large = false;  // like a body that cannot be read, it ends the whole check
  detail::GetRequest req;
  req.url = address;
  req.accept = "application/json";
  req.client = client;
  req.on_head = [&](const detail::ResponseHead& head) {
    success_status = head.status >= 200 && head.status <= 299;
    if (!success_status || head.status == 204) return false;
    auto length = content_length_total(head.content_length);
    too_large = length && *length > RELEASE_BODY_LIMIT;
    return !too_large;
  };
  req.on_chunk = [&](std::string_view chunk) {
    too_large = chunk.size() > RELEASE_BODY_LIMIT - body.size();
    if (!too_large) body.append(chunk);
    return !too_large;
  };
  auto head = detail::http_get(req);
  if (!head) {
    out.remembered = head.error();
    return out;
  }
  if (too_large) {
    out.fatal =
        "the updater response is larger than " + std::to_string(RELEASE_BODY_LIMIT) + " bytes";
    return out;
  }
  if (!success_status) return out;  // next endpoint, nothing remembered
  if (head->status == 204) {
    out.no_update = true;
    return out;
  }
  // Bounded in depth: the record is copied whole, which recurses once a level.
  auto json = common::parse_json(body);
  if (!json) {
    out.fatal = json.error();
    return out;
  }
  auto record = read_release(*json);
  if (!record) {
    out.remembered = record.error();
    return out;
  }
  out.record = std::move(record).value();
  return out;
}

}  // namespace

common::Result<Updater> get_updater(const UpdaterSettings& settings, UpdaterInputs inputs) {
  if (settings.endpoints.empty()) return common::err("Updater does not have any endpoints set.");
  // The platform layer gives no error text for a missing executable path; both cases leave the
  // updater without a folder of its own.
  auto exe = os::current_exe();
  if (!exe || !exe->has_parent_path()) {
    return common::err("Failed to determine updater package extract path.");
  }
  Updater u;
  u.endpoints = settings.endpoints;
  u.pubkey = settings.pubkey;
  u.install_mode = settings.install_mode;
  u.installer_args = settings.installer_args;
  u.client = {settings.dangerous_accept_invalid_certs, settings.dangerous_accept_invalid_hostnames};
  u.installer_name = installer_name(std::string_view(BUNDLE_KIND, 27));
  u.current_version = std::move(inputs.current_version);
  u.product_name = std::move(inputs.product_name);
  u.args = std::move(inputs.args);
  u.extract_path = exe->parent_path();
  u.cleanup = std::move(inputs.cleanup);
  return u;
}

namespace {

using CheckResult = common::Result<std::optional<AvailableUpdate>>;

// The whole check, on a blocking-pool thread: the endpoints are asked one after the other.
CheckResult check_now(const Updater& updater) {
  EndpointValues values{encode_version(semver::to_string(updater.current_version)), updater.target,
                        updater.arch, updater.installer_name};
  std::optional<std::string> remembered;
  std::optional<ReleaseRecord> record;
  for (const auto& endpoint : updater.endpoints) {
    auto address = url::parse_url(fill_endpoint(endpoint, values));
    if (!address) return common::err(address.error());
    auto outcome = ask_endpoint(address->href(), updater.client);
    if (outcome.no_update) return std::optional<AvailableUpdate>();
    if (outcome.fatal) return common::err(*outcome.fatal);
    if (outcome.remembered) remembered = outcome.remembered;
    if (outcome.record) {
      remembered.reset();
      record = std::move(outcome.record);
      break;
    }
  }
  if (remembered) return common::err(*remembered);
  if (!record) return common::err("Could not fetch a valid release JSON from the remote");

  auto entry = select_platform(*record, updater.target, updater.arch, updater.installer_name);
  if (!entry) return common::err(entry.error());
  if (!(record->version > updater.current_version)) return std::optional<AvailableUpdate>();

  AvailableUpdate up;
  up.version = semver::to_string(record->version);
  up.current_version = semver::to_string(updater.current_version);
  up.notes = record->notes;
  up.pub_date = record->pub_date;
  up.download_url = entry->url;
  up.signature = entry->signature;
  up.raw_json = record->raw;
  up.client = updater.client;
  up.pubkey = updater.pubkey;
  up.install = {updater.product_name,   up.version,   updater.install_mode,
                updater.installer_args, updater.args, updater.cleanup};
  return std::optional<AvailableUpdate>(std::move(up));
}

}  // namespace

runtime::Task<common::Result<std::optional<AvailableUpdate>>> check_update(Updater updater) {
  auto job = [&updater] { return check_now(updater); };
  co_return co_await runtime::run_blocking(job);
}

}  // namespace updater
