#pragma once
// The window's store of preview images, as the page asks for them: each
// image shown gets a name, the page loads it as PNG through the window's
// URI scheme (or the served page's server), and the cache releases it when
// it drops the preview. Safe from any thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/preview/look.h"

namespace tarnel::app::preview {

inline constexpr std::string_view kImageScheme = "tarnel-preview";

class ImageStore {
 public:
  // The image's name ("12"), the same for as long as it is held.
  std::string name_of(const SharedImage& image);
  // "tarnel-preview:///12", for the page.
  std::string uri_of(const SharedImage& image) { return std::string(kImageScheme) + ":///" + name_of(image); }
  // The PNG bytes of a held image, by its name or URI; nothing once released.
  std::optional<std::string> png(std::string_view name_or_uri) const;
  void release(const SharedImage& image);
  std::size_t held() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<const Image*, std::pair<std::uint64_t, SharedImage>> names_;
  std::map<std::uint64_t, SharedImage> images_;
};

// BGRA pixels as a PNG file; nothing for an image without pixels.
std::optional<std::string> png_of(const Image& image);

}  // namespace tarnel::app::preview
