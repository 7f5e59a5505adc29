/*
 * Tests the two-character prefix first, then looks for an exact match in the fixed list.
 */
#include "names/macos_metadata.h"

#include <algorithm>

namespace tarnel::names {

bool is_macos_metadata(std::string_view name) {
  return name.starts_with("._") ||
         std::find(kMacosMetadataNames.begin(), kMacosMetadataNames.end(), name) !=
             kMacosMetadataNames.end();
}

}  // namespace tarnel::names
