#include "context/context.hpp"

namespace context {

void asset_setup(const AssetTable&) {}

std::optional<std::vector<std::uint8_t>> find_asset(const AssetTable& table,
                                                    const std::string& path) {
  // Stored assets would be Brotli-compressed; with none embedded there is nothing to inflate,
  // so a hit here means the table was filled by hand and is handed back as stored.
  auto it = table.asset_files.find(path);
  if (it == table.asset_files.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> list_assets(
    const AssetTable& table) {
  return {table.asset_files.begin(), table.asset_files.end()};
}

std::vector<std::string> page_policy_hashes(const AssetTable& table, const std::string& page) {
  std::vector<std::string> out = table.global_policy_hashes;
  if (auto it = table.policy_hashes_by_page.find(page); it != table.policy_hashes_by_page.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

GeneratedContext build_generated_context(AssetTable assets) {
  AppSettings config = build_app_settings();
  auto owned_assets = std::make_unique<AssetTable>(std::move(assets));
  AppPackageInfo package_info = build_package_info();
  ManifestMap manifests = build_plugin_manifests();
  AccessTables tables;  // grants nothing
  AccessAuthority authority = assemble_context(std::move(manifests), std::move(tables));
  return GeneratedContext{
      std::move(config),    std::move(package_info),
      std::nullopt,         RgbaIcon{DEFAULT_WINDOW_ICON_RGBA, 32, 32},
      std::move(authority), std::move(owned_assets),
      std::nullopt,
  };
}

}  // namespace context
