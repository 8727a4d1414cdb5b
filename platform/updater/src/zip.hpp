// Extraction of a ZIP package into a folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace updater::detail {

// Extracts every entry of `archive` below `folder`. Entries must be stored uncompressed; a name
// that would lead outside `folder` is refused. Errors are the archive reader's texts.
common::Result<void> extract_zip(std::string_view archive, const std::filesystem::path& folder);

}  // namespace updater::detail
