#include "manifests.hpp"

namespace context {

ManifestMap build_plugin_manifests() {
  return {};
}

}  // namespace context
