/*
 * Turns preview values into flat bytes and back, and moves them over a socket as frames. The put
 * functions append to a caller's string, and each layout has a reader that takes the same fields
 * in the same order from a Reader, whose position only moves forward. The bytes carry no field
 * names, so a change to a writer needs the same change in its reader, in both processes. A read
 * that runs short gives nothing, and the functions built on it pass that up to whoever asked for
 * the whole value.
 */
#include "app/preview/wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnel::app::preview::wire {
namespace {

// A send may take only part of the data, so this goes on from where the last one stopped: of 10
// bytes with 4 sent, data moves on by 4 and 6 are left. After a failure some bytes may already be
// with the other process.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // Without MSG_NOSIGNAL, writing to a socket whose other end has closed would raise SIGPIPE and
    // by default end the process; with it the call just fails.
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// A stream keeps no message borders, so one read may return less than was asked for. End of stream
// before the last byte counts as failure, and the buffer may then be partly filled.
bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// Low half first, which makes the eight bytes little-endian as a whole: 0x0000000100000002 goes
// out as 02 00 00 00 01 00 00 00.
void put_u64(std::string& out, std::uint64_t value) {
  put_u32(out, static_cast<std::uint32_t>(value));
  put_u32(out, static_cast<std::uint32_t>(value >> 32));
}

// A null image is a single zero byte with no sizes after it, so read_image must stop there too.
void put_image(std::string& out, const SharedImage& image) {
  out += image ? '\1' : '\0';
  if (!image) return;
  put_u32(out, image->width);
  put_u32(out, image->height);
  put_text(out, std::string_view(reinterpret_cast<const char*>(image->bgra.data()), image->bgra.size()));
}

// The optional tells whether the bytes could be read, the pointer in it whether there is an image:
// a null pointer inside a filled optional is a valid answer, so callers test the optional only.
std::optional<SharedImage> read_image(Reader& reader) {
  auto present = reader.u8();
  if (!present || *present > 1) return std::nullopt;
  if (*present == 0) return SharedImage{};
  auto width = reader.u32(), height = reader.u32();
  auto pixels = reader.text();
  if (!width || !height || !pixels) return std::nullopt;
  if (std::uint64_t(*width) * *height * 4 != pixels->size()) return std::nullopt;
  // The pixels are copied, because the view from the reader points into the received bytes and the
  // image may outlive them.
  return std::make_shared<const Image>(Image{*width, *height, std::vector<std::uint8_t>(pixels->begin(), pixels->end())});
}

// Takes the three pieces instead of a Legend because Marks holds them as fields of its own, and
// put_marks writes them from there.
void put_legend(std::string& out, const std::vector<marks::Row>& rows, const std::vector<std::string>& paths,
                std::uint64_t more) {
  put_u32(out, static_cast<std::uint32_t>(rows.size()));
  for (const auto& row : rows) {
    out += static_cast<char>(marks::to_byte(row.mark));
    put_u64(out, row.count);
  }
  put_u32(out, static_cast<std::uint32_t>(paths.size()));
  for (const auto& path : paths) put_text(out, path);
  put_u64(out, more);
}

std::optional<marks::Legend> read_legend(Reader& reader) {
  marks::Legend legend;
  auto rows = reader.u32();
  if (!rows) return std::nullopt;
  // The count comes from the other process, so no room is reserved for it. Rows are added as they
  // are read, and a count larger than the data ends at the first short read.
  for (std::uint32_t i = 0; i < *rows; ++i) {
    auto mark = reader.u8();
    auto count = reader.u64();
    // A row whose byte stands for no mark makes the whole legend invalid, which also allows the
    // dereference on the next line.
    if (!mark || !count || !marks::from_byte(*mark)) return std::nullopt;
    legend.rows.push_back(marks::Row{*marks::from_byte(*mark), *count});
  }
  auto paths = reader.u32();
  if (!paths) return std::nullopt;
  for (std::uint32_t i = 0; i < *paths; ++i) {
    auto path = reader.text();
    if (!path) return std::nullopt;
    legend.paths.emplace_back(*path);
  }
  auto more = reader.u64();
  if (!more) return std::nullopt;
  legend.more = *more;
  return legend;
}

}  // namespace

void put_marks(std::string& out, const marks::Marks& marks) {
  put_u32(out, static_cast<std::uint32_t>(marks.things.size()));
  for (const auto& thing : marks.things) {
    // The spot's bytes go out with no length before them, so reading relies on a fresh Thing
    // already having the same number of them.
    out.append(reinterpret_cast<const char*>(thing.spot.bytes.data()), thing.spot.bytes.size());
    out += thing.parent ? '\1' : '\0';
    // The number is written even without a parent, as zero, so the fields after it keep their
    // place. The flag before it tells parent 0 from no parent.
    put_u64(out, thing.parent.value_or(0));
    out += thing.shown ? '\1' : '\0';
    out += static_cast<char>(marks::to_byte(thing.mark));
  }
  put_legend(out, marks.rows, marks.paths, marks.more);
}

std::optional<marks::Marks> read_marks(Reader& reader) {
  marks::Marks marks;
  auto count = reader.u32();
  if (!count) return std::nullopt;
  for (std::uint32_t i = 0; i < *count; ++i) {
    marks::Thing thing;
    for (auto& byte : thing.spot.bytes) {
      auto got = reader.u8();
      if (!got) return std::nullopt;
      byte = *got;
    }
    auto has_parent = reader.u8();
    auto parent = reader.u64();
    auto shown = reader.u8();
    auto mark = reader.u8();
    // A failed take leaves the position where it was, so a smaller read after it can still
    // succeed. The last field being there proves nothing about the others, and all four are
    // tested.
    if (!has_parent || !parent || !shown || !mark || *has_parent > 1 || *shown > 1) return std::nullopt;
    if (*has_parent) thing.parent = *parent;
    thing.shown = *shown == 1;
    // The answer of from_byte is stored without a test, unlike in read_legend, where a row without
    // a mark is refused.
    thing.mark = marks::from_byte(*mark);
    marks.things.push_back(std::move(thing));
  }
  auto legend = read_legend(reader);
  if (!legend) return std::nullopt;
  marks.rows = std::move(legend->rows);
  marks.paths = std::move(legend->paths);
  marks.more = legend->more;
  return marks;
}

// Too large a payload is refused before the first byte goes out, so the stream stays in step. A
// failure later may leave half a frame behind, and the socket cannot be used for another. The head
// and payload are two writes, so two threads must not send on one socket at once.
bool send(int fd, char type, std::string_view payload) {
  if (payload.size() > kLargestFrame) return false;
  std::string head(1, type);
  put_u32(head, static_cast<std::uint32_t>(payload.size()));
  return write_all(fd, head.data(), head.size()) && write_all(fd, payload.data(), payload.size());
}

std::optional<Frame> receive(int fd) {
  char head[5];
  if (!read_all(fd, head, sizeof head)) return std::nullopt;
  Reader reader(std::string_view(head + 1, 4));
  // The view holds exactly four bytes, so this read cannot come back empty.
  const std::uint32_t length = *reader.u32();
  // Checked before the string is allocated. The refused payload is still in the socket, so the
  // caller has to give the connection up.
  if (length > kLargestFrame) return std::nullopt;
  Frame frame{head[0], std::string(length, '\0')};
  if (!read_all(fd, frame.payload.data(), length)) return std::nullopt;
  return frame;
}

// Lowest byte first, whatever the machine's own order: 0x12345678 becomes 78 56 34 12.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

void put_text(std::string& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

// All reading goes through here. The position is at most the size, so the subtraction cannot wrap,
// where adding a huge count to the position could. The view points into the reader's bytes and is
// good only as long as they are.
std::optional<std::string_view> Reader::take(std::size_t count) {
  if (bytes_.size() - at_ < count) return std::nullopt;
  auto taken = bytes_.substr(at_, count);
  at_ += count;
  return taken;
}

std::optional<std::uint8_t> Reader::u8() {
  auto byte = take(1);
  if (!byte) return std::nullopt;
  return static_cast<std::uint8_t>((*byte)[0]);
}

std::optional<std::uint32_t> Reader::u32() {
  auto bytes = take(4);
  if (!bytes) return std::nullopt;
  std::uint32_t value = 0;
  // Goes from the last byte to the first, so 78 56 34 12 builds 0x12, 0x1234, 0x123456,
  // 0x12345678. The cast to unsigned keeps a byte of 0x80 or more from spreading its sign over the
  // higher bits.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>((*bytes)[i]);
  return value;
}

std::optional<std::uint64_t> Reader::u64() {
  // Declarators are initialised left to right, so the low half is read first, as put_u64 writes
  // it.
  auto low = u32(), high = u32();
  if (!low || !high) return std::nullopt;
  return std::uint64_t(*high) << 32 | *low;
}

// The bits are taken as they are, so infinities and NaN come through.
std::optional<double> Reader::f64() {
  auto bits = u64();
  if (!bits) return std::nullopt;
  double value;
  std::memcpy(&value, &*bits, sizeof value);
  return value;
}

// A length beyond what is left fails in take, with nothing allocated for it.
std::optional<std::string_view> Reader::text() {
  auto length = u32();
  if (!length) return std::nullopt;
  return take(*length);
}

// The variant's index is the first byte, so the order of the alternatives in Look is part of the
// format and must match the cases in decode_body. Alternatives without a branch here are that one
// byte alone.
std::string encode(const Look& look) {
  std::string out(1, static_cast<char>(look.index()));
  if (const auto* picture = std::get_if<look::Picture>(&look)) {
    put_u32(out, picture->width);
    put_u32(out, picture->height);
    put_image(out, picture->image);
  } else if (const auto* model = std::get_if<look::Model>(&look)) {
    put_u64(out, model->triangles);
    out += model->parts ? '\1' : '\0';
    put_u64(out, model->parts.value_or(0));
    put_image(out, model->image);
    out += model->legend ? '\1' : '\0';
    if (model->legend) put_legend(out, model->legend->rows, model->legend->paths, model->legend->more);
  } else if (const auto* sound = std::get_if<look::Sound>(&look)) {
    put_u32(out, sound->rate);
    std::uint64_t bits;
    std::memcpy(&bits, &sound->seconds, sizeof bits);
    put_u64(out, bits);
    put_u64(out, sound->channels);
    // A missing list is written as a count of zero and comes back from decode_sound as an empty
    // list, not as null. The conditional makes a temporary, which the reference keeps alive.
    const auto& slices = sound->slices ? *sound->slices : std::vector<std::pair<float, float>>{};
    put_u32(out, static_cast<std::uint32_t>(slices.size()));
    for (auto [low, high] : slices) {
      std::uint32_t low_bits, high_bits;
      std::memcpy(&low_bits, &low, 4);
      std::memcpy(&high_bits, &high, 4);
      put_u32(out, low_bits);
      put_u32(out, high_bits);
    }
  } else if (const auto* kept = std::get_if<look::Kept>(&look)) {
    put_image(out, kept->image);
    put_text(out, kept->text);
  }
  return out;
}

namespace {

std::optional<Look> decode_sound(Reader& reader) {
  auto rate = reader.u32();
  auto seconds = reader.f64();
  auto channels = reader.u64();
  auto count = reader.u32();
  if (!rate || !seconds || !channels || !count) return std::nullopt;
  std::vector<std::pair<float, float>> slices;
  // Each slice takes eight bytes, so a count of a million over 16 bytes of data stops at the
  // third.
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto low = reader.u32(), high = reader.u32();
    if (!low || !high) return std::nullopt;
    float low_value, high_value;
    std::memcpy(&low_value, &*low, 4);
    std::memcpy(&high_value, &*high, 4);
    slices.emplace_back(low_value, high_value);
  }
  return look::Sound{*rate, *seconds, *channels, std::make_shared<const std::vector<std::pair<float, float>>>(std::move(slices))};
}

// The fields are read in the order encode writes them. An index without a case gives nothing.
std::optional<Look> decode_body(std::uint8_t index, Reader& reader) {
  switch (index) {
    case 0: {
      auto width = reader.u32(), height = reader.u32();
      auto image = read_image(reader);
      if (!width || !height || !image) return std::nullopt;
      return look::Picture{*width, *height, *image};
    }
    case 1: {
      auto triangles = reader.u64();
      auto has_parts = reader.u8();
      auto parts = reader.u64();
      auto image = read_image(reader);
      auto has_legend = reader.u8();
      // One spelling per Look: no part count is written as zero.
      if (!triangles || !has_parts || *has_parts > 1 || !parts || (*has_parts == 0 && *parts != 0) || !image ||
          !has_legend || *has_legend > 1) {
        return std::nullopt;
      }
      // The legend starts as null and is filled in below only when its flag is set, since its
      // bytes come last.
      look::Model model{*triangles, nullptr, *image, *has_parts ? std::optional(*parts) : std::nullopt};
      if (*has_legend) {
        auto legend = read_legend(reader);
        if (!legend) return std::nullopt;
        model.legend = std::make_shared<const marks::Legend>(std::move(*legend));
      }
      return model;
    }
    case 2:
      return decode_sound(reader);
    case 3: {
      auto image = read_image(reader);
      auto text = reader.text();
      if (!image || !text) return std::nullopt;
      return look::Kept{*image, std::string(*text)};
    }
    case 4:
      return look::NotFetched{};
    case 5:
      return look::Failed{};
    case 6:
      return look::Gone{};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Look> decode(std::string_view bytes) {
  Reader reader(bytes);
  auto index = reader.u8();
  if (!index) return std::nullopt;
  auto look = decode_body(*index, reader);
  // Bytes left over make the answer invalid as well: a good Look with one byte after it gives
  // nothing.
  if (!look || !reader.done()) return std::nullopt;
  return look;
}

}  // namespace tarnel::app::preview::wire
