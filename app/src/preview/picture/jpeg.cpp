// JPEG through libjpeg-turbo, whose errors end in a longjmp back here.
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include <csetjmp>
#include <vector>

#include "app/preview/picture/formats.h"

namespace tarnel::app::preview::picture {

namespace {

struct Failure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  bool cut_short = false;
};

[[noreturn]] void on_error(j_common_ptr info) { std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1); }

// libjpeg only warns when the data ends before the picture does, and makes
// up the rows it did not get; such a picture is not given out.
void on_message(j_common_ptr info, int level) {
  const int code = info->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) {
    reinterpret_cast<Failure*>(info->err)->cut_short = true;
  }
}

bool read_into(jpeg_decompress_struct& info, Failure& failure, Bytes bytes, std::optional<Decoded>& out) {
  if (setjmp(failure.jump)) return false;
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = allocation_limit;
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  // Every 8 x 8 block has its DC value coded in at least one bit, so no
  // file holds more than 512 pixels for each byte it has.
  if (std::uint64_t{info.image_width} * info.image_height > std::uint64_t{bytes.size()} * 512) return false;
  const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
  info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_calc_output_dimensions(&info);
  out = blank<std::uint8_t>(info.output_width, info.output_height, grey ? 1 : 3);
  if (!out) return false;
  jpeg_start_decompress(&info);
  if (info.output_components != static_cast<int>(out->channels)) return false;
  auto& samples = std::get<std::vector<std::uint8_t>>(out->samples);
  const std::size_t stride = std::size_t{info.output_width} * out->channels;
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = samples.data() + info.output_scanline * stride;
    if (jpeg_read_scanlines(&info, &row, 1) != 1) return false;
  }
  // Only the pixels count: a file that ends right after them is whole.
  if (failure.cut_short) return false;
  jpeg_finish_decompress(&info);
  return true;
}

}  // namespace

std::optional<Decoded> decode_jpeg(Bytes bytes) {
  if (bytes.size() < 3) return std::nullopt;
  jpeg_decompress_struct info{};
  Failure failure{};
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = on_error;
  failure.manager.emit_message = on_message;
  std::optional<Decoded> out;
  const bool ok = read_into(info, failure, bytes, out);
  jpeg_destroy_decompress(&info);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace tarnel::app::preview::picture
