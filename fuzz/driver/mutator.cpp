/*
 * Changes one input by one randomly drawn kind of edit. mutate() draws a kind and apply() hands it
 * to the matching method, which returns false, with the data untouched, when the edit does not
 * fit; mutate() then draws again. Kinds that only insert are given the room left under the limit,
 * while others check or cut to the limit themselves. All choices come from the shared generator,
 * so adding, dropping or reordering a draw changes what a given seed produces.
 */
#include "mutator.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace tarnel::fuzz::driver {
namespace {

// Must match the switch in apply(): kinds 0 to 12 have a case and 13 falls to the default.
constexpr std::size_t kKinds = 14;

// Values at which length and count checks go wrong.
constexpr std::uint64_t kInteresting[] = {
    0,          1,          2,          3,          4,          7,          8,          15,
    16,         31,         32,         63,         64,         100,        127,        128,
    255,        256,        512,        1000,       1024,       4096,       0x7fff,     0x8000,
    0xffff,     0x10000,    0x7fffffff, 0x80000000, 0xffffffff, 0x100000000ull, 0x7fffffffffffffffull,
    0x8000000000000000ull, ~0ull, ~0ull - 1};

// Bytes 01 02 read with width 2 give 0x0102 as big endian and 0x0201 as little endian.
std::uint64_t read_int(const std::uint8_t* at, int width, bool big_endian) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= std::uint64_t{at[big_endian ? width - 1 - i : i]} << (8 * i);
  return value;
}

// Keeps only the low `width` bytes: 256 written with width 1 stores 0.
void write_int(std::uint8_t* at, int width, bool big_endian, std::uint64_t value) {
  for (int i = 0; i < width; ++i) at[big_endian ? width - 1 - i : i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

void Mutator::mutate(Bytes& data, std::size_t max_len) {
  for (int tries = 0; tries < 32; ++tries) {
    if (apply(rng_.below(kKinds), data, max_len)) return;
  }
  // Reached when 32 draws in a row did not apply. At the limit even this adds nothing, and the
  // data stays as it was.
  if (data.size() < max_len) data.push_back(static_cast<std::uint8_t>(rng_.next()));
}

// The numbering is part of what -seed repeats: a kind keeps its number.
bool Mutator::apply(std::size_t kind, Bytes& d, std::size_t max_len) {
  // Tested before subtracting, since data already over the limit would wrap to a huge room.
  const std::size_t room = max_len > d.size() ? max_len - d.size() : 0;
  switch (kind) {
    case 0: return erase_range(d);
    case 1: return insert_byte(d, room);
    case 2: return insert_run(d, room);
    case 3: return change_byte(d);
    case 4: return flip_bit(d);
    case 5: return shuffle_bytes(d);
    case 6: return change_ascii_integer(d, max_len);
    case 7: return change_binary_integer(d);
    case 8: return put_interesting(d, room);
    case 9: return copy_part(d, room);
    // Two numbers lead to splicing, so it is drawn twice as often as any other kind.
    case 10:
    case 11: return cross_over(d, max_len);
    case 12: return truncate(d);
    default: return duplicate_range(d, room);
  }
}

bool Mutator::erase_range(Bytes& d) {
  if (d.size() < 2) return false;
  // Removes at most half: from 10 bytes, 1 to 5 go.
  std::size_t n = 1 + rng_.below(d.size() / 2);
  std::size_t at = rng_.below(d.size() - n + 1);
  d.erase(d.begin() + at, d.begin() + at + n);
  return true;
}

bool Mutator::insert_byte(Bytes& d, std::size_t room) {
  if (room == 0) return false;
  d.insert(d.begin() + rng_.below(d.size() + 1), static_cast<std::uint8_t>(rng_.next()));
  return true;
}

bool Mutator::insert_run(Bytes& d, std::size_t room) {
  if (room < 3) return false;
  // 3 to 128 equal bytes, cut to the room; the check above keeps the cut from going under 3.
  std::size_t n = std::min<std::size_t>(3 + rng_.below(126), room);
  std::uint8_t byte = rng_.coin() ? static_cast<std::uint8_t>(rng_.next()) : (rng_.coin() ? 0 : 0xff);
  d.insert(d.begin() + rng_.below(d.size() + 1), n, byte);
  return true;
}

bool Mutator::change_byte(Bytes& d) {
  if (d.empty()) return false;
  d[rng_.below(d.size())] = static_cast<std::uint8_t>(rng_.next());
  return true;
}

bool Mutator::flip_bit(Bytes& d) {
  if (d.empty()) return false;
  d[rng_.below(d.size())] ^= static_cast<std::uint8_t>(1u << rng_.below(8));
  return true;
}

bool Mutator::shuffle_bytes(Bytes& d) {
  if (d.size() < 2) return false;
  // Between 2 and 8 bytes, or the whole input when it is shorter than 8.
  std::size_t n = 2 + rng_.below(std::min<std::size_t>(d.size(), 8) - 1);
  std::size_t at = rng_.below(d.size() - n + 1);
  std::shuffle(d.begin() + at, d.begin() + at + n, rng_);
  return true;
}

bool Mutator::change_ascii_integer(Bytes& d, std::size_t max_len) {
  if (d.empty()) return false;
  // Searches forward from a random place, so the pick may land inside a number and change only its
  // later digits.
  std::size_t at = rng_.below(d.size());
  while (at < d.size() && (d[at] < '0' || d[at] > '9')) ++at;
  if (at == d.size()) return false;
  std::size_t end = at;
  // Nineteen digits always fit in 64 bits; digits beyond them stay in place behind the new number.
  std::uint64_t value = 0;
  while (end < d.size() && end - at < 19 && d[end] >= '0' && d[end] <= '9') value = value * 10 + (d[end++] - '0');
  switch (rng_.below(5)) {
    case 0: ++value; break;
    // Zero wraps to 18446744073709551615, a 20-digit number.
    case 1: --value; break;
    case 2: value /= 2; break;
    case 3: value *= 2; break;
    // The divisor cannot wrap to 0: a square modulo 2^64 is never 2^64 - 1.
    default: value = rng_.next() % (value * value + 1); break;
  }
  std::string digits = std::to_string(value);
  // The text can change length, as when 99 becomes 100, so the new size is checked before anything
  // is erased.
  if (d.size() - (end - at) + digits.size() > max_len) return false;
  d.erase(d.begin() + at, d.begin() + end);
  d.insert(d.begin() + at, digits.begin(), digits.end());
  return true;
}

int Mutator::pick_width(std::size_t size) {
  // Draws 1, 2, 4 or 8 and halves it until it fits: for 3 bytes, a draw of 8 becomes 2. The caller
  // must rule out an empty input.
  int width = 1 << rng_.below(4);
  while (width > 1 && static_cast<std::size_t>(width) > size) width /= 2;
  return width;
}

bool Mutator::change_binary_integer(Bytes& d) {
  if (d.empty()) return false;
  int width = pick_width(d.size());
  std::size_t at = rng_.below(d.size() - width + 1);
  bool big = rng_.coin();
  std::uint64_t value = read_int(&d[at], width, big);
  if (rng_.below(4) == 0) {
    value = d.size();  // lengths that count the input itself
  } else {
    // Gives -10 to 10, with 0 turned into 1 so that the value changes.
    auto delta = static_cast<std::int64_t>(rng_.below(21)) - 10;
    value += static_cast<std::uint64_t>(delta == 0 ? 1 : delta);
  }
  write_int(&d[at], width, big, value);
  return true;
}

bool Mutator::put_interesting(Bytes& d, std::size_t room) {
  int width = 1 << rng_.below(4);
  std::uint64_t value = kInteresting[rng_.below(std::size(kInteresting))];
  if (rng_.coin()) value = ~value + 1;  // and the negatives
  bool big = rng_.coin();
  std::uint8_t bytes[8];
  write_int(bytes, width, big, value);
  // Too short an input leaves no place to overwrite, so the value can only be inserted.
  bool insert = rng_.coin() || d.size() < static_cast<std::size_t>(width);
  if (insert) {
    if (room < static_cast<std::size_t>(width)) return false;
    d.insert(d.begin() + rng_.below(d.size() + 1), bytes, bytes + width);
  } else {
    std::memcpy(&d[rng_.below(d.size() - width + 1)], bytes, width);
  }
  return true;
}

bool Mutator::copy_part(Bytes& d, std::size_t room) {
  if (d.size() < 2) return false;
  std::size_t from = rng_.below(d.size());
  std::size_t n = 1 + rng_.below(d.size() - from);
  // Copied out first, because inserting a vector's own range into itself is undefined.
  Bytes piece(d.begin() + from, d.begin() + from + n);
  if (rng_.coin() && room > 0) {
    n = std::min(n, room);
    d.insert(d.begin() + rng_.below(d.size() + 1), piece.begin(), piece.begin() + n);
  } else {
    // The piece is no longer than the input, so it fits at `to` and the size stays the same.
    std::size_t to = rng_.below(d.size() - n + 1);
    std::copy(piece.begin(), piece.end(), d.begin() + to);
  }
  return true;
}

bool Mutator::cross_over(Bytes& d, std::size_t max_len) {
  if (others_.empty()) return false;
  // `d` must not itself be in `others_`, since the inserts below read from `other` while they
  // change `d`.
  const Bytes& other = *others_[rng_.below(others_.size())];
  if (other.empty()) return false;
  std::size_t from = rng_.below(other.size());
  std::size_t n = 1 + rng_.below(other.size() - from);
  switch (rng_.below(3)) {
    case 0: {  // our head, its tail
      d.resize(rng_.below(d.size() + 1));
      d.insert(d.end(), other.begin() + from, other.end());
      break;
    }
    case 1: {  // a piece of it inserted
      d.insert(d.begin() + rng_.below(d.size() + 1), other.begin() + from, other.begin() + from + n);
      break;
    }
    default: {  // a piece of it written over ours
      if (d.empty()) return false;
      std::size_t to = rng_.below(d.size());
      n = std::min(n, d.size() - to);
      std::copy(other.begin() + from, other.begin() + from + n, d.begin() + to);
      break;
    }
  }
  // The splices above ignore the limit, so the excess is cut from the end here.
  if (d.size() > max_len) d.resize(max_len);
  return true;
}

bool Mutator::truncate(Bytes& d) {
  if (d.empty()) return false;
  // The new length is below the old one and may be 0.
  d.resize(rng_.below(d.size()));
  return true;
}

// A duplicated range, as repeated records are.
bool Mutator::duplicate_range(Bytes& d, std::size_t room) {
  if (d.empty() || room == 0) return false;
  std::size_t at = rng_.below(d.size());
  std::size_t n = std::min(1 + rng_.below(d.size() - at), room);
  Bytes piece(d.begin() + at, d.begin() + at + n);
  d.insert(d.begin() + at + n, piece.begin(), piece.end());
  return true;
}

}  // namespace tarnel::fuzz::driver
