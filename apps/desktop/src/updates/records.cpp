/*
 * Turns update records into JSON objects and computes the whole download percent carried by the
 * progress events.
 */
#include "updates/records.hpp"

#include <cmath>
#include <limits>

namespace updates {

nlohmann::ordered_json update_info_to_json(const UpdateInfo& info) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["version"] = info.version;
  j["current_version"] = info.current_version;
  j["notes"] = info.notes;
  return j;
}

nlohmann::ordered_json update_progress_to_json(const UpdateProgress& progress) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["percent"] = progress.percent;
  return j;
}

std::optional<UpdateProgress> download_progress(std::uint64_t received,
                                                std::optional<std::uint64_t> total) {
  // An unknown or zero total yields no progress, so on_download_chunk emits no event for that
  // chunk.
  if (!total || *total == 0) return std::nullopt;
  // Division first, then the multiplication, in doubles: 290/1000*100.0 is just below 29.
  double percent = static_cast<double>(received) / static_cast<double>(*total) * 100.0;
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  if (!(percent > 0.0)) return UpdateProgress{0};  // also NaN
  // Values at or above the uint32 maximum are clamped to it, since converting such a double to
  // uint32 would be undefined.
  if (percent >= kMax) return UpdateProgress{std::numeric_limits<std::uint32_t>::max()};
  // For example, 500 of 2000 gives 25.0, truncated to 25. Received bytes beyond the total are not
  // capped at 100: 3000 of 1000 gives 300.
  return UpdateProgress{static_cast<std::uint32_t>(std::trunc(percent))};
}

}  // namespace updates
