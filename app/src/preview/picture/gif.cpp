// GIF through giflib: the first image only, laid on its logical screen,
// so an animation costs no more than its first frame.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "app/preview/picture/formats.h"

namespace tarnel::app::preview::picture {

namespace {

struct Source {
  Bytes bytes;
  std::size_t at = 0;
};

// giflib's read callback. It copies what is left, up to n, so at never passes the end; a short
// count is how giflib learns that the data ran out.
int read_bytes(GifFileType* gif, GifByteType* out, int n) {
  auto* src = static_cast<Source*>(gif->UserData);
  const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), src->bytes.size() - src->at);
  if (take > 0) std::memcpy(out, src->bytes.data() + src->at, take);
  src->at += take;
  return static_cast<int>(take);
}

struct Closer {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// LZW gives at most 4096 pixels for each 12-bit code once its table is
// full, about 2731 a byte, after a first table's worth; a screen may be
// larger than its images, so a bounded margin is allowed on top.
bool within_lzw(std::uint64_t pixels, std::size_t size) {
  return pixels <= std::uint64_t{size} * 2731 + (1u << 20);
}

// The transparent index of the graphic control extension before an image.
int transparent_index(GifByteType* ext) {
  if (ext == nullptr || ext[0] < 4) return -1;
  return (ext[1] & 1) ? ext[4] : -1;
}

bool lay_first_image(GifFileType* gif, Decoded& out, std::size_t size) {
  // No pixel index is negative, so -1 means no transparent colour.
  int transparent = -1;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return false;
    if (record == TERMINATE_RECORD_TYPE) return false;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return false;
      if (code == GRAPHICS_EXT_FUNC_CODE) transparent = transparent_index(ext);
      // The remaining sub-blocks must be read even when unused, or the next record type would be
      // read from the middle of the extension.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return false;
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
    const GifImageDesc& desc = gif->Image;
    // An image's own colour table takes precedence over the screen's; with neither, the indices
    // have no colours and the picture fails.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr || desc.Width <= 0 || desc.Height <= 0) return false;
    // The image states its size separately from the screen and may be larger, so it is checked too
    // before the line buffer is sized from it.
    if (!within_lzw(std::uint64_t(desc.Width) * std::uint64_t(desc.Height), size)) return false;
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    auto& rgba = std::get<std::vector<std::uint8_t>>(out.samples);
    auto put_row = [&](int y) {
      const long sy = long{desc.Top} + y;
      if (sy < 0 || sy >= long{out.height}) return;
      for (int x = 0; x < desc.Width; ++x) {
        const long sx = long{desc.Left} + x;
        const int index = line[static_cast<std::size_t>(x)];
        // Skipped pixels keep the zeros from blank, so they stay fully transparent, as does any
        // part of the screen the image does not cover.
        if (sx < 0 || sx >= long{out.width} || index == transparent || index >= map->ColorCount) continue;
        std::uint8_t* p = rgba.data() + (std::size_t(sy) * out.width + std::size_t(sx)) * 4;
        p[0] = map->Colors[index].Red;
        p[1] = map->Colors[index].Green;
        p[2] = map->Colors[index].Blue;
        p[3] = 255;
      }
    };
    if (desc.Interlace) {
      // Interlaced rows are stored in four passes. For height 10 they arrive as 0, 8, then 4, then
      // 2, 6, then 1, 3, 5, 7, 9.
      static constexpr int starts[] = {0, 4, 2, 1};
      static constexpr int steps[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = starts[pass]; y < desc.Height; y += steps[pass]) {
          if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return false;
          put_row(y);
        }
      }
    } else {
      for (int y = 0; y < desc.Height; ++y) {
        // Rows off the screen are still decoded, because the LZW stream can only be read in order;
        // put_row drops them.
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return false;
        put_row(y);
      }
    }
    return true;
  }
}

}  // namespace

std::optional<Decoded> decode_gif(Bytes bytes) {
  // Must be declared before gif: giflib holds a pointer to it until the handle is closed.
  Source src{bytes, 0};
  int error = 0;
  std::unique_ptr<GifFileType, Closer> gif(DGifOpen(&src, read_bytes, &error));
  if (!gif) return std::nullopt;
  const auto width = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
  const auto height = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
  // Runs before the allocation, so a tiny file cannot claim a huge screen: 1000 bytes allow
  // 2731000 + 1048576 = 3779576 pixels, which refuses 2000 x 2000.
  if (width == 0 || height == 0 || !within_lzw(std::uint64_t{width} * height, bytes.size())) return std::nullopt;
  auto out = blank<std::uint8_t>(width, height, 4);
  if (!out) return std::nullopt;
  if (!lay_first_image(gif.get(), *out, bytes.size())) return std::nullopt;
  return out;
}

}  // namespace tarnel::app::preview::picture
