/*
 * Scales a decoded picture to a preview size and converts it to 8-bit RGBA. fit asks fitted_extent
 * for the target, then reduces, enlarges or keeps the samples in their own type, and only then
 * converts them: integers through integer_rgba, floats through in_range. Scaling first means float
 * pictures are averaged before any tone curve, and their exposure is measured on the scaled
 * picture. The functions share no state; the allocation check used by the decoders also lives
 * here.
 */
#include "app/preview/picture/fit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace tarnel::app::preview::picture {

// Compares by division so that nothing overflows: once each side is at most 2^30, their product is
// at most 2^60. For RGBA floats, 16 bytes a pixel, the limit is 67108864 pixels, so 8192 x 8192
// just fits. An empty picture fits.
bool fits_allocation(std::uint64_t width, std::uint64_t height, unsigned channels, unsigned sample_bytes) {
  if (width == 0 || height == 0) return true;
  const std::uint64_t per_pixel = std::uint64_t{channels} * sample_bytes;
  if (per_pixel == 0) return true;
  if (width > allocation_limit || height > allocation_limit) return false;
  return width * height <= allocation_limit / per_pixel;
}

namespace {

constexpr double epsilon = 1.0e-12;

std::uint32_t rounded_side(double v) {
  const double r = std::round(v);  // half away from zero
  // Written as a negated test so that NaN, which fitted_extent can produce from 0 / 0, also
  // becomes 1.
  if (!(r >= 1.0)) return 1;
  if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

// The source pixels [start, stop) whose centres lie inside one target
// pixel's footprint, for each target pixel along one axis.
struct Window {
  std::uint32_t start = 0;
  std::uint32_t stop = 0;
};

// Reducing 5 pixels to 2 gives factor 0.4 and support 1.25. Target 0 has its centre at 1.25 and
// takes [0, 3); target 1 has its centre at 3.75 and takes [3, 5).
std::vector<Window> box_windows(std::uint32_t from, std::uint32_t to) {
  const double factor = static_cast<double>(to) / from;
  const double support = std::max(0.5 / factor, 0.5);
  std::vector<Window> windows(to);
  for (std::uint32_t x = 0; x < to; ++x) {
    // The epsilon settles ties: a bound that rounding left a hair under a whole number would
    // otherwise truncate to the pixel before.
    const double centre = (x + 0.5) / factor + epsilon;
    const double start = std::max(centre - support + 0.5, 0.0);
    const double stop = std::min(centre + support + 0.5, static_cast<double>(from));
    Window& w = windows[x];
    w.start = static_cast<std::uint32_t>(start);
    // These three steps keep every window at least one pixel long and inside the source; reduce
    // divides by the length and indexes with the bounds.
    w.stop = std::max(static_cast<std::uint32_t>(stop), w.start + 1);
    w.stop = std::min(w.stop, from);
    if (w.start >= w.stop) w.start = w.stop - 1;
  }
  return windows;
}

template <class Sample>
Sample from_sum(double v) {
  if constexpr (std::is_floating_point_v<Sample>) {
    return static_cast<Sample>(v);
  } else {
    const double top = std::numeric_limits<Sample>::max();
    return static_cast<Sample>(std::clamp(std::floor(v + 0.5), 0.0, top));
  }
}

// A box average is separable, so averaging along rows and then down columns gives the same mean as
// the whole rectangle for far fewer additions. The intermediate stays in doubles, so integer
// samples are rounded just once, in from_sum.
template <class Sample>
Decoded reduce(const Decoded& src, const std::vector<Sample>& in, Extent to) {
  const unsigned c = src.channels;
  const auto across = box_windows(src.width, to.width);
  const auto down = box_windows(src.height, to.height);
  // Across each row first, into doubles, then down the columns.
  std::vector<double> rows(std::size_t{src.height} * to.width * c);
  for (std::uint32_t y = 0; y < src.height; ++y) {
    const Sample* row = in.data() + std::size_t{y} * src.width * c;
    double* out = rows.data() + std::size_t{y} * to.width * c;
    for (std::uint32_t x = 0; x < to.width; ++x) {
      const Window w = across[x];
      for (unsigned k = 0; k < c; ++k) {
        double sum = 0;
        for (std::uint32_t j = w.start; j < w.stop; ++j) sum += static_cast<double>(row[std::size_t{j} * c + k]);
        out[std::size_t{x} * c + k] = sum / (w.stop - w.start);
      }
    }
  }
  std::vector<Sample> result(std::size_t{to.width} * to.height * c);
  const std::size_t stride = std::size_t{to.width} * c;
  std::vector<double> sums(stride);
  for (std::uint32_t y = 0; y < to.height; ++y) {
    const Window w = down[y];
    std::fill(sums.begin(), sums.end(), 0.0);
    for (std::uint32_t j = w.start; j < w.stop; ++j) {
      const double* row = rows.data() + std::size_t{j} * stride;
      for (std::size_t i = 0; i < stride; ++i) sums[i] += row[i];
    }
    Sample* out = result.data() + std::size_t{y} * stride;
    const double n = w.stop - w.start;
    for (std::size_t i = 0; i < stride; ++i) out[i] = from_sum<Sample>(sums[i] / n);
  }
  return Decoded{to.width, to.height, c, std::move(result)};
}

// Repeats each source pixel in a factor x factor block without blending: with factor 3, output
// columns 0 to 2 come from source column 0. The sides cannot overflow, since fitted_extent keeps
// them within half the wanted size.
template <class Sample>
Decoded enlarge(const Decoded& src, const std::vector<Sample>& in, std::uint32_t factor) {
  const unsigned c = src.channels;
  const std::uint32_t w = src.width * factor;
  const std::uint32_t h = src.height * factor;
  std::vector<Sample> out(std::size_t{w} * h * c);
  for (std::uint32_t y = 0; y < h; ++y) {
    const Sample* row = in.data() + std::size_t{y / factor} * src.width * c;
    Sample* o = out.data() + std::size_t{y} * w * c;
    for (std::uint32_t x = 0; x < w; ++x) std::copy_n(row + std::size_t{x / factor} * c, c, o + std::size_t{x} * c);
  }
  return Decoded{w, h, c, std::move(out)};
}

std::uint8_t to_byte(std::uint8_t v) { return v; }
// 65535 is 255 * 257, so dividing by 257 maps the full range exactly, and adding 128 rounds to
// nearest: 128 gives 0, 129 gives 1, 65535 gives 255.
std::uint8_t to_byte(std::uint16_t v) { return static_cast<std::uint8_t>((v + 128u) / 257u); }

template <class Sample>
Image integer_rgba(const Decoded& p, const std::vector<Sample>& in) {
  Image img{p.width, p.height, std::vector<std::uint8_t>(p.pixel_count() * 4)};
  const unsigned c = p.channels;
  for (std::size_t i = 0, n = p.pixel_count(); i < n; ++i) {
    const Sample* s = in.data() + i * c;
    std::uint8_t* o = img.rgba.data() + i * 4;
    if (c <= 2) {
      o[0] = o[1] = o[2] = to_byte(s[0]);
      o[3] = c == 2 ? to_byte(s[1]) : 255;
    } else {
      o[0] = to_byte(s[0]);
      o[1] = to_byte(s[1]);
      o[2] = to_byte(s[2]);
      o[3] = c == 4 ? to_byte(s[3]) : 255;
    }
  }
  return img;
}

float clean_colour(float v) {
  // NaN is tested first because clamp would pass it through, and a single one would spoil the log
  // sum in in_range.
  if (std::isnan(v)) return 0.0f;
  return std::clamp(v, 0.0f, 65504.0f);
}

double srgb(double x) {
  return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

std::uint8_t unit_to_byte(double x) {
  return static_cast<std::uint8_t>(std::clamp(x * 255.0 + 0.5, 0.0, 255.0));
}

// The float picture as RGBA floats, a missing alpha 1.0.
std::vector<float> widened(const Decoded& p) {
  const auto& in = std::get<std::vector<float>>(p.samples);
  const unsigned c = p.channels;
  std::vector<float> out(p.pixel_count() * 4);
  for (std::size_t i = 0, n = p.pixel_count(); i < n; ++i) {
    const float* s = in.data() + i * c;
    float* o = out.data() + i * 4;
    if (c <= 2) {
      o[0] = o[1] = o[2] = s[0];
      o[3] = c == 2 ? s[1] : 1.0f;
    } else {
      o[0] = s[0];
      o[1] = s[1];
      o[2] = s[2];
      o[3] = c == 4 ? s[3] : 1.0f;
    }
  }
  return out;
}

}  // namespace

// Wanted 256: 4000 x 3000 has ratio 0.064 and becomes 256 x 192; 16 x 16 gets factor 128 / 16 = 8
// and becomes 128 x 128; 4 x 4 would get 32 but is held to 16, giving 64 x 64; 100 x 50 gets
// factor 1 and is kept.
Extent fitted_extent(std::uint32_t width, std::uint32_t height, std::uint32_t wanted) {
  const std::uint32_t m = std::max({width, height, 1u});
  if (wanted < m) {
    const double ratio = std::min(static_cast<double>(wanted) / width, static_cast<double>(wanted) / height);
    return {rounded_side(width * ratio), rounded_side(height * ratio)};
  }
  const std::uint32_t f = (wanted / 2) / m;
  if (f >= 2) {
    const std::uint32_t k = std::min(f, 16u);
    return {width * k, height * k};
  }
  return {width, height};
}

Image in_range(const Decoded& picture) {
  const std::vector<float> px = widened(picture);
  const std::size_t n = picture.pixel_count();
  double largest = 0.0;
  double log_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const float* p = px.data() + i * 4;
    const double lum = 0.2126 * clean_colour(p[0]) + 0.7152 * clean_colour(p[1]) + 0.0722 * clean_colour(p[2]);
    largest = std::max(largest, lum);
    // The small offset keeps the logarithm finite for black pixels.
    log_sum += std::log(lum + 0.0001);
  }
  const bool tone_map = largest > 1.0;
  // Brings the geometric mean luminance to 0.18, within a bounded gain. If every pixel is grey
  // 2.0, exposure is about 0.09, x becomes 0.18, the curve gives about 0.267 and the sRGB byte is
  // 141.
  const double exposure =
      std::clamp(0.18 / std::exp(log_sum / static_cast<double>(std::max<std::size_t>(n, 1))), 1.0 / 1024, 1024.0);
  Image img{picture.width, picture.height, std::vector<std::uint8_t>(n * 4)};
  for (std::size_t i = 0; i < n; ++i) {
    const float* p = px.data() + i * 4;
    std::uint8_t* o = img.rgba.data() + i * 4;
    for (int k = 0; k < 3; ++k) {
      double x = clean_colour(p[k]);
      if (tone_map) {
        x *= exposure;
        x = x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14);
      }
      o[k] = unit_to_byte(srgb(std::clamp(x, 0.0, 1.0)));
    }
    // Alpha is coverage, not light, so it gets neither exposure nor the sRGB curve; NaN becomes
    // fully transparent.
    const float a = std::isnan(p[3]) ? 0.0f : std::clamp(p[3], 0.0f, 1.0f);
    o[3] = unit_to_byte(a);
  }
  return img;
}

Image fit(const Decoded& picture, std::uint32_t wanted) {
  const Extent to = fitted_extent(picture.width, picture.height, wanted);
  // fitted_extent may give an empty picture a side of 1, so it must skip both resamplers, which
  // would read pixels that do not exist.
  const bool empty = picture.width == 0 || picture.height == 0;
  const bool reduced = !empty && (to.width < picture.width || to.height < picture.height);
  const bool enlarged = !empty && to.width > picture.width;
  const Decoded sized = std::visit(
      [&](const auto& in) -> Decoded {
        if (reduced) return reduce(picture, in, to);
        if (enlarged) return enlarge(picture, in, to.width / picture.width);
        return picture;
      },
      picture.samples);
  if (sized.is_float()) return in_range(sized);
  return std::visit(
      [&](const auto& in) -> Image {
        using Sample = typename std::decay_t<decltype(in)>::value_type;
        // Float pictures have already returned above; this branch keeps integer_rgba from being
        // instantiated for float, which to_byte has no overload for.
        if constexpr (std::is_floating_point_v<Sample>) {
          return in_range(sized);
        } else {
          return integer_rgba(sized, in);
        }
      },
      sized.samples);
}

}  // namespace tarnel::app::preview::picture
