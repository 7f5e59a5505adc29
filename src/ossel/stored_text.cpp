// Whether a stored file counts as text, from its first chunk alone.

#include <algorithm>

#include "ossel/content.h"
#include "ossel/ossel.h"
#include "scene/kind.h"
#include "tree/uncombinable.h"

namespace tarnel::ossel::content {

bool stored_looks_like_text(Ossel& handle, std::string_view path,
                            const std::optional<cas::FileSpec>& spec) {
  if (tree::is_uncombinable_kind(path)) return false;
  if (scene::kind_of(path) != 0 || !spec) return true;
  auto chunks = handle.chunks_of(*spec);
  if (!chunks || chunks->empty()) return true;
  auto first = handle.store().chunk(chunks->front().id);
  if (!first || !*first) return true;
  const platform::Bytes& bytes = **first;
  const auto window = bytes.begin() + static_cast<std::ptrdiff_t>(
                                          std::min(bytes.size(), tree::kTextWindowLen));
  return std::find(bytes.begin(), window, std::uint8_t{0}) == window;
}

}  // namespace tarnel::ossel::content
