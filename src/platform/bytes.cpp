/*
 * Manages the malloc block behind Bytes, where size_ never exceeds capacity_ and data_ may be null
 * while the capacity is zero. Insertions here turn the position into an offset, open a gap and
 * then fill it, because growing may move the block and make old pointers and iterators stale.
 * grow_to picks a roomier capacity, while reallocate sets exactly the one asked for.
 */
#include "platform/bytes.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace tarnel::platform {

Bytes& Bytes::operator=(const Bytes& other) {
  if (this != &other) {
    // clear() keeps the block, so a copy that fits needs no allocation; if growing throws, this
    // buffer is left empty.
    clear();
    append(other.data(), other.size());
  }
  return *this;
}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Bytes& Bytes::operator=(std::initializer_list<std::uint8_t> values) {
  assign(values);
  return *this;
}

Bytes::~Bytes() { std::free(data_); }

std::uint8_t& Bytes::at(size_type i) {
  if (i >= size_) throw std::out_of_range("Bytes::at");
  return data_[i];
}

const std::uint8_t& Bytes::at(size_type i) const {
  if (i >= size_) throw std::out_of_range("Bytes::at");
  return data_[i];
}

void Bytes::shrink_to_fit() {
  if (size_ == capacity_) return;
  // Freed by hand, since realloc to zero bytes has no dependable result.
  if (size_ == 0) {
    std::free(std::exchange(data_, nullptr));
    capacity_ = 0;
    return;
  }
  reallocate(size_);
}

void Bytes::resize(size_type n, std::uint8_t value) {
  if (n > size_) {
    if (n > capacity_) grow_to(n);
    std::memset(data_ + size_, value, n - size_);
  }
  size_ = n;
}

Bytes::iterator Bytes::insert(const_iterator pos, size_type n, std::uint8_t value) {
  iterator gap = open_gap(static_cast<size_type>(pos - data_), n);
  if (n != 0) std::memset(gap, value, n);
  return gap;
}

Bytes::iterator Bytes::erase(const_iterator first, const_iterator last) noexcept {
  auto* out = const_cast<iterator>(first);
  const auto removed = static_cast<size_type>(last - first);
  // Skips memmove for an empty range, where the pointers may be null. Erasing offsets 1 and 2 of
  // five bytes moves the last two down and leaves size 3; the capacity stays.
  if (removed != 0) {
    std::memmove(out, last, static_cast<size_type>(end() - last));
    size_ -= removed;
  }
  return out;
}

// Compares as unsigned bytes, and a prefix sorts first: {1, 2} comes before {1, 2, 0}.
std::strong_ordering operator<=>(const Bytes& a, const Bytes& b) noexcept {
  const std::size_t common = std::min(a.size_, b.size_);
  const int order = common == 0 ? 0 : std::memcmp(a.data_, b.data_, common);
  if (order != 0) return order < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.size_ <=> b.size_;
}

void Bytes::append(const std::uint8_t* bytes, size_type n) { insert_bytes(end(), bytes, n); }

Bytes::iterator Bytes::insert_bytes(const_iterator pos, const std::uint8_t* bytes, size_type n) {
  // Bytes of this very buffer would move or be freed under the insert.
  if (n != 0 && bytes >= data_ && bytes < data_ + capacity_) {
    // The copy lies outside this buffer, so the nested call takes the direct path, and pos still
    // holds because nothing has moved yet.
    const Bytes copy(bytes, bytes + n);
    return insert_bytes(pos, copy.data(), n);
  }
  iterator gap = open_gap(static_cast<size_type>(pos - data_), n);
  if (n != 0) std::memcpy(gap, bytes, n);
  return gap;
}

// With size 10, capacity 12, at 4 and gap 5, the buffer grows and the six bytes from offset 4 move
// to offset 9. The gap's bytes are left for the caller to write.
Bytes::iterator Bytes::open_gap(size_type at, size_type gap) {
  if (gap > capacity_ - size_) grow_to(size_ + gap);
  if (gap != 0 && at != size_) std::memmove(data_ + at + gap, data_ + at, size_ - at);
  size_ += gap;
  return data_ + at;
}

// Doubling keeps appends amortised constant, as a vector's do.
void Bytes::grow_to(size_type n) {
  constexpr size_type kSmallest = 16;
  if (n > max_size()) throw std::length_error("Bytes: too large");
  // A first byte gives capacity 16, one byte past a full 100 gives 200, and a request for 1000
  // from there gives exactly 1000.
  reallocate(std::max({n, kSmallest, std::min(capacity_ * 2, max_size())}));
}

void Bytes::reallocate(size_type n) {
  if (n > max_size()) throw std::length_error("Bytes: too large");
  // realloc copies the whole old block when it cannot grow it in place;
  // a buffer that holds less than half its capacity copies just its bytes.
  if (n > capacity_ && size_ <= capacity_ / 2) {
    void* fresh = std::malloc(n);
    if (fresh == nullptr) throw std::bad_alloc();
    if (size_ != 0) std::memcpy(fresh, data_, size_);
    std::free(data_);
    data_ = static_cast<std::uint8_t*>(fresh);
    capacity_ = n;
    return;
  }
  void* grown = std::realloc(data_, n);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = n;
}

}  // namespace tarnel::platform
