// The generated application context: everything compiled into the program that the window shell
// needs to build the application. Built once, on the context thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "context/access.hpp"
#include "context/settings.hpp"

namespace context {

// 32 by 32 pixels, rows top first, 4 bytes (straight-alpha RGBA) a pixel; made at build time
// from icons/32x32.png.
extern const std::array<std::uint8_t, 4096> DEFAULT_WINDOW_ICON_RGBA;

struct RgbaIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Frontend files embedded in the program; this program embeds none.
struct AssetTable {
  std::map<std::string, std::vector<std::uint8_t>> asset_files;  // compressed bytes
  std::vector<std::string> global_policy_hashes;
  std::map<std::string, std::vector<std::string>> policy_hashes_by_page;
};

void asset_setup(const AssetTable& table);
std::optional<std::vector<std::uint8_t>> find_asset(const AssetTable& table,
                                                    const std::string& path);
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> list_assets(const AssetTable& table);
std::vector<std::string> page_policy_hashes(const AssetTable& table, const std::string& page);

struct GeneratedContext {
  AppSettings config;
  AppPackageInfo package_info;
  std::optional<std::vector<std::uint8_t>> app_icon;
  std::optional<RgbaIcon> default_window_icon;
  AccessAuthority access_authority;
  std::unique_ptr<AssetTable> assets;
  std::optional<std::vector<std::string>> global_api_scripts;
};

// Throws when a compiled-in constant does not parse (the caller treats it as fatal).
GeneratedContext build_generated_context(AssetTable assets);

}  // namespace context
