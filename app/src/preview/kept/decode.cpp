/*
 * Recognises PNG and JPEG data by its leading bytes and decodes either into tightly packed 8-bit
 * RGB. Both decoders read the header first, refuse sizes outside the limit, and only then allocate
 * pixels. libpng reports failure through return values, while libjpeg reports it through callbacks
 * that jump back into the decoding function or set a flag it checks at the end.
 */
#include "app/preview/kept/decode.h"

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <png.h>

#include <csetjmp>
#include <cstring>

namespace tarnel::app::preview::kept {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// With both sides held to 1 to 2048, an RGB buffer is at most 2048 * 2048 * 3 = 12,582,912 bytes.
bool fits(std::uint32_t width, std::uint32_t height) {
  return width >= 1 && height >= 1 && width <= kLargestSide && height <= kLargestSide;
}

}  // namespace

bool is_png(std::span<const std::uint8_t> data) {
  return data.size() >= 8 && std::memcmp(data.data(), kPngSignature, 8) == 0;
}

bool is_jpeg(std::span<const std::uint8_t> data) {
  return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

std::optional<Picture> decode_png(std::span<const std::uint8_t> data) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return std::nullopt;
  if (!fits(image.width, image.height)) {
    png_image_free(&image);
    return std::nullopt;
  }
  // The format must be set before PNG_IMAGE_SIZE, which works out the buffer size from it: 256 by
  // 256 in RGB is 196,608 bytes.
  image.format = PNG_FORMAT_RGB;
  Picture picture{image.width, image.height, 3, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // A row stride of 0 means rows packed without padding, which matches the buffer's size.
  if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return picture;
}

namespace {

// `manager` must stay the first member: libjpeg hands the callbacks a pointer to it, and they cast
// that pointer back to the whole struct.
struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  bool cut_short = false;
};

// libjpeg requires that error_exit does not return, so this goes back to the setjmp in jpeg_into.
void jpeg_failed(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1); }
// libjpeg only warns when the data ends before the picture does, and makes
// up the rows it did not get; such a thumbnail is not shown.
void jpeg_quiet(j_common_ptr info, int level) {
  // A negative level marks a warning. Only the two codes for data that ran out set the flag; other
  // warnings do not reject the picture.
  const int code = info->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) {
    reinterpret_cast<JpegFailure*>(info->err)->cut_short = true;
  }
}

// Only C frames and trivially destructible locals lie between the setjmp
// and libjpeg's longjmp; the picture is made before it.
bool jpeg_into(std::span<const std::uint8_t> data, Picture& picture) {
  jpeg_decompress_struct info{};
  JpegFailure failure{};
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = jpeg_failed;
  failure.manager.emit_message = jpeg_quiet;
  // Set before the decompressor is created, so that an error during creation lands here too. The
  // zeroed `info` keeps the destroy call valid even then.
  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = static_cast<long>(kDecodeMemory);
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || !fits(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  // The rows below are sized for three bytes a pixel, so another component count would write past
  // them.
  if (info.output_components != 3) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  picture.width = info.output_width;
  picture.height = info.output_height;
  picture.channels = 3;
  picture.pixels.assign(std::size_t(picture.width) * picture.height * 3, 0);
  // Each row goes straight to its place: at width 100, row 2 starts at byte 600. A read that
  // yields no row ends the loop, and the check after it then refuses the picture.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = picture.pixels.data() + std::size_t(info.output_scanline) * picture.width * 3;
    if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
  }
  if (failure.cut_short || info.output_scanline < info.output_height) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

std::optional<Picture> decode_jpeg(std::span<const std::uint8_t> data) {
  Picture picture;
  if (!jpeg_into(data, picture)) return std::nullopt;
  return picture;
}

}  // namespace tarnel::app::preview::kept
