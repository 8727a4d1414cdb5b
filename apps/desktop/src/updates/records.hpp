// The records the update commands and events carry, and the download's percent.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace updates {

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string notes;
};

struct UpdateProgress {
  std::uint32_t percent = 0;
};

// Compact JSON objects with their members in field order.
nlohmann::ordered_json update_info_to_json(const UpdateInfo& info);
nlohmann::ordered_json update_progress_to_json(const UpdateProgress& progress);

// Whole percent of `received` out of `total`, the fraction dropped (290 of 1000 is 28); nothing
// when the total is unknown or 0.
std::optional<UpdateProgress> download_progress(std::uint64_t received,
                                                std::optional<std::uint64_t> total);

}  // namespace updates
