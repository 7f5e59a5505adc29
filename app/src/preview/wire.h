#pragma once
// What the window and a preview worker process say to each other over
// their socket: frames of a type byte, a 4-byte little-endian length and
// the payload.
//   window -> worker  'Q' make: pixels (4), path (text), the file's bytes,
//                         marks present (1), then the marks
//                     'K' compare: path (text), count (1, 2 or 3), then per
//                         side present (1) and the bytes
//                     'B' fetched: present (1), the bytes
//   worker -> window  'F' fetch: the reference (text)
//                     'R' made: the Look; or, for 'K', found (1) and the
//                         two sides' marks
// Texts and byte strings are a 4-byte length and the bytes. The window
// checks every length of a Look before it allocates, as for any outside
// bytes: a worker that went wrong must not take the window with it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/preview/look.h"

namespace tarnel::app::preview::wire {

inline constexpr std::uint32_t kLargestFrame = 640u * 1024 * 1024;

struct Frame {
  char type = 0;
  std::string payload;
};

// Whole frames over a blocking socket; false or nothing when it closed or
// failed.
bool send(int fd, char type, std::string_view payload);
std::optional<Frame> receive(int fd);

void put_u32(std::string& out, std::uint32_t value);
void put_text(std::string& out, std::string_view text);

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  std::optional<std::uint8_t> u8();
  std::optional<std::uint32_t> u32();
  std::optional<std::uint64_t> u64();
  std::optional<double> f64();
  std::optional<std::string_view> text();
  bool done() const { return at_ == bytes_.size(); }

 private:
  std::optional<std::string_view> take(std::size_t count);
  std::string_view bytes_;
  std::size_t at_ = 0;
};

void put_marks(std::string& out, const marks::Marks& marks);
std::optional<marks::Marks> read_marks(Reader& reader);

std::string encode(const Look& look);
// Nothing for anything but a whole, well-formed Look.
std::optional<Look> decode(std::string_view bytes);

}  // namespace tarnel::app::preview::wire
