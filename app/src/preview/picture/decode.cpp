/*
 * Turns a picture's bytes into samples by settling on one format and running that format's
 * decoder. The extension is looked up first, and the signature test runs only when the lookup
 * finds nothing. No state is kept between calls, and the caller gets the same empty result whether
 * no format was found or the decoder gave nothing.
 */
#include "app/preview/picture/decode.h"

#include <algorithm>
#include <cstring>

#include "app/preview/picture/formats.h"

namespace tarnel::app::preview::picture {

namespace {

bool starts_with(Bytes bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

std::optional<Format> format_of_extension(std::string_view e) {
  if (e == "png") return Format::Png;
  if (e == "jpg" || e == "jpeg") return Format::Jpeg;
  if (e == "gif") return Format::Gif;
  if (e == "webp") return Format::Webp;
  if (e == "bmp") return Format::Bmp;
  if (e == "tga") return Format::Tga;
  if (e == "tif" || e == "tiff") return Format::Tiff;
  if (e == "hdr") return Format::Hdr;
  if (e == "exr") return Format::Exr;
  if (e == "qoi") return Format::Qoi;
  if (e == "ico") return Format::Ico;
  if (e == "dds") return Format::Dds;
  return std::nullopt;
}

std::optional<Format> guess_format(Bytes b) {
  using namespace std::string_view_literals;
  if (starts_with(b, "\x89PNG\r\n\x1a\n"sv)) return Format::Png;
  if (starts_with(b, "\xff\xd8\xff"sv)) return Format::Jpeg;
  if (starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv)) return Format::Gif;
  // RIFF is a container shared by other kinds of file, so the form name at byte 8 has to match
  // too; bytes 4 to 7 hold a length and are skipped. The size test keeps the memcmp inside the
  // data.
  if (b.size() >= 12 && starts_with(b, "RIFF"sv) && std::memcmp(b.data() + 8, "WEBP", 4) == 0) return Format::Webp;
  if (starts_with(b, "II*\0"sv) || starts_with(b, "MM\0*"sv)) return Format::Tiff;
  if (starts_with(b, "\x76\x2f\x31\x01"sv)) return Format::Exr;
  if (starts_with(b, "qoif"sv)) return Format::Qoi;
  if (starts_with(b, "#?RADIANCE"sv) || starts_with(b, "#?RGBE"sv)) return Format::Hdr;
  if (starts_with(b, "DDS "sv)) return Format::Dds;
  // The sv suffix matters here: it keeps the zero bytes, so four bytes are compared. A view made
  // from a plain char pointer would stop at the first zero, be empty and match any input.
  if (starts_with(b, "\0\0\1\0"sv)) return Format::Ico;
  if (starts_with(b, "BM"sv)) return Format::Bmp;
  return std::nullopt;
}

std::optional<Decoded> decode_as(Format format, Bytes bytes) {
  switch (format) {
    case Format::Png: return decode_png(bytes);
    case Format::Jpeg: return decode_jpeg(bytes);
    case Format::Gif: return decode_gif(bytes);
    case Format::Webp: return decode_webp(bytes);
    case Format::Bmp: return decode_bmp(bytes);
    case Format::Tga: return decode_tga(bytes);
    case Format::Tiff: return decode_tiff(bytes);
    case Format::Hdr: return decode_hdr(bytes);
    case Format::Exr: return decode_exr(bytes);
    case Format::Qoi: return decode_qoi(bytes);
    case Format::Ico: return decode_ico(bytes);
    // Textures the texture reader refused: the decoder has nothing more to try.
    case Format::Dds: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Decoded> decode(std::string_view extension, Bytes bytes) {
  auto format = format_of_extension(extension);
  // A known extension is final: JPEG bytes named "png" go to the PNG decoder and are not tried
  // again as JPEG.
  if (!format) format = guess_format(bytes);
  if (!format) return std::nullopt;
  return decode_as(*format, bytes);
}

}  // namespace tarnel::app::preview::picture
