// OpenEXR through its C++ library, read from memory as half-float RGBA.
#include <ImfArray.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "app/preview/picture/formats.h"

namespace tarnel::app::preview::picture {

namespace {

// Lets OpenEXR read from the span without copying it, so the bytes must outlive the stream. at_
// never passes the size, which keeps the subtraction in read from wrapping.
class Memory : public Imf::IStream {
 public:
  explicit Memory(Bytes bytes) : Imf::IStream("picture"), bytes_(bytes) {}
  bool read(char c[], int n) override {
    if (n < 0 || bytes_.size() - at_ < static_cast<std::size_t>(n)) throw std::runtime_error("cut short");
    std::memcpy(c, bytes_.data() + at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    // False tells the library that this read reached the end of the data; a read that cannot be
    // filled throws instead.
    return at_ < bytes_.size();
  }
  std::uint64_t tellg() override { return at_; }
  void seekg(std::uint64_t pos) override {
    if (pos > bytes_.size()) throw std::runtime_error("past the end");
    at_ = static_cast<std::size_t>(pos);
  }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
};

std::optional<Decoded> read_exr(Bytes bytes) {
  Memory stream(bytes);
  Imf::RgbaInputFile file(stream, 1);
  const Imath::Box2i window = file.dataWindow();
  // Both window corners are inclusive, hence the + 1: x from -2 to 5 is 8 pixels. Widening to 64
  // bits first keeps the subtraction of two extreme ints from overflowing.
  const std::int64_t w = std::int64_t{window.max.x} - window.min.x + 1;
  const std::int64_t h = std::int64_t{window.max.y} - window.min.y + 1;
  if (w <= 0 || h <= 0 || w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
  // The half pixels and the float picture are held at once.
  if (!fits_allocation(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), 4, 6)) return std::nullopt;
  auto out = blank<float>(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 4);
  if (!out) return std::nullopt;
  std::vector<Imf::Rgba> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  // The frame buffer is addressed from the data window's origin.
  Imf::Rgba* origin = pixels.data() - window.min.x - std::ptrdiff_t{window.min.y} * w;
  // Strides count pixels, so (x, y) is found at origin + x + y * w. With a window starting at (10,
  // 20) and w = 100, origin lies 2010 pixels before the data and the first pixel lands on index 0.
  file.setFrameBuffer(origin, 1, static_cast<std::size_t>(w));
  file.readPixels(window.min.y, window.max.y);
  auto& f = std::get<std::vector<float>>(out->samples);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    f[i * 4 + 0] = pixels[i].r;
    f[i * 4 + 1] = pixels[i].g;
    f[i * 4 + 2] = pixels[i].b;
    f[i * 4 + 3] = pixels[i].a;
  }
  return out;
}

}  // namespace

// Both the library and Memory report bad input by throwing, so this is where exceptions become an
// empty result.
std::optional<Decoded> decode_exr(Bytes bytes) {
  try {
    return read_exr(bytes);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tarnel::app::preview::picture
