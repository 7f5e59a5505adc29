#pragma once
// The system's owned byte buffer: the interface of std::vector<std::uint8_t>,
// plus `resize_for_overwrite`, which grows without writing the new bytes.
//
// A decoder that is about to write every byte of its output would otherwise
// pay for filling it with zeros first, which costs up to a quarter of a fast
// decode; a vector cannot grow without that fill. Everything else behaves as
// a vector does: `resize` and the sized constructor still fill with zeros.
// Storage comes from malloc so that growing a large buffer can move pages
// (realloc) instead of copying them.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <utility>

namespace tarnel::platform {

class Bytes {
 public:
  using value_type = std::uint8_t;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = std::uint8_t&;
  using const_reference = const std::uint8_t&;
  using pointer = std::uint8_t*;
  using const_pointer = const std::uint8_t*;
  using iterator = std::uint8_t*;
  using const_iterator = const std::uint8_t*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  Bytes() noexcept = default;
  explicit Bytes(size_type n) { resize(n); }
  Bytes(size_type n, std::uint8_t value) { resize(n, value); }
  Bytes(std::initializer_list<std::uint8_t> values) { append(values.begin(), values.size()); }
  template <std::input_iterator It, std::sentinel_for<It> End = It>
  Bytes(It first, End last) {
    insert(end(), std::move(first), std::move(last));
  }
  Bytes(const Bytes& other) { append(other.data(), other.size()); }
  Bytes(Bytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Bytes& operator=(const Bytes& other);
  Bytes& operator=(Bytes&& other) noexcept;
  Bytes& operator=(std::initializer_list<std::uint8_t> values);
  ~Bytes();

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  size_type size() const noexcept { return size_; }
  size_type capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  static constexpr size_type max_size() noexcept { return static_cast<size_type>(PTRDIFF_MAX); }

  iterator begin() noexcept { return data_; }
  iterator end() noexcept { return data_ + size_; }
  const_iterator begin() const noexcept { return data_; }
  const_iterator end() const noexcept { return data_ + size_; }
  const_iterator cbegin() const noexcept { return data_; }
  const_iterator cend() const noexcept { return data_ + size_; }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

  std::uint8_t& operator[](size_type i) noexcept { return data_[i]; }
  const std::uint8_t& operator[](size_type i) const noexcept { return data_[i]; }
  std::uint8_t& at(size_type i);
  const std::uint8_t& at(size_type i) const;
  std::uint8_t& front() noexcept { return data_[0]; }
  const std::uint8_t& front() const noexcept { return data_[0]; }
  std::uint8_t& back() noexcept { return data_[size_ - 1]; }
  const std::uint8_t& back() const noexcept { return data_[size_ - 1]; }

  void reserve(size_type n) {
    if (n > capacity_) reallocate(n);
  }
  void shrink_to_fit();
  void clear() noexcept { size_ = 0; }

  // New bytes are zero, as with a vector.
  void resize(size_type n) { resize(n, 0); }
  void resize(size_type n, std::uint8_t value);
  // New bytes are left unwritten: the caller writes every one of them
  // before reading it.
  void resize_for_overwrite(size_type n) {
    if (n > capacity_) grow_to(n);
    size_ = n;
  }

  void push_back(std::uint8_t value) {
    if (size_ == capacity_) grow_to(size_ + 1);
    data_[size_++] = value;
  }
  std::uint8_t& emplace_back(std::uint8_t value) {
    push_back(value);
    return back();
  }
  void pop_back() noexcept { --size_; }

  iterator insert(const_iterator pos, std::uint8_t value) { return insert(pos, size_type{1}, value); }
  iterator insert(const_iterator pos, size_type n, std::uint8_t value);
  iterator insert(const_iterator pos, std::initializer_list<std::uint8_t> values) {
    return insert_bytes(pos, values.begin(), values.size());
  }
  template <std::input_iterator It, std::sentinel_for<It> End = It>
  iterator insert(const_iterator pos, It first, End last);

  iterator erase(const_iterator pos) noexcept { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last) noexcept;

  void assign(size_type n, std::uint8_t value) {
    clear();
    resize(n, value);
  }
  template <std::input_iterator It, std::sentinel_for<It> End = It>
  void assign(It first, End last) {
    clear();
    insert(end(), std::move(first), std::move(last));
  }
  void assign(std::initializer_list<std::uint8_t> values) {
    clear();
    append(values.begin(), values.size());
  }

  void swap(Bytes& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  friend void swap(Bytes& a, Bytes& b) noexcept { a.swap(b); }

  friend bool operator==(const Bytes& a, const Bytes& b) noexcept {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
  }
  friend std::strong_ordering operator<=>(const Bytes& a, const Bytes& b) noexcept;

 private:
  void append(const std::uint8_t* bytes, size_type n);
  iterator insert_bytes(const_iterator pos, const std::uint8_t* bytes, size_type n);
  // Room for `n` bytes counted from the start, with `gap` bytes opened at
  // `at` when `gap` is not zero.
  iterator open_gap(size_type at, size_type gap);
  void grow_to(size_type n);
  void reallocate(size_type n);

  std::uint8_t* data_ = nullptr;
  size_type size_ = 0;
  size_type capacity_ = 0;
};

template <std::input_iterator It, std::sentinel_for<It> End>
Bytes::iterator Bytes::insert(const_iterator pos, It first, End last) {
  using Value = std::iter_value_t<It>;
  if constexpr (std::contiguous_iterator<It> && std::sized_sentinel_for<End, It> && sizeof(Value) == 1 &&
                std::is_trivially_copyable_v<Value>) {
    const auto n = static_cast<size_type>(last - first);
    return insert_bytes(pos, reinterpret_cast<const std::uint8_t*>(std::to_address(first)), n);
  } else if constexpr (std::forward_iterator<It>) {
    const auto n = static_cast<size_type>(std::ranges::distance(first, last));
    iterator gap = open_gap(static_cast<size_type>(pos - data_), n);
    for (iterator out = gap; first != last; ++first, ++out) *out = static_cast<std::uint8_t>(*first);
    return gap;
  } else {
    const auto at = static_cast<size_type>(pos - data_);
    const size_type before = size_;
    for (; first != last; ++first) push_back(static_cast<std::uint8_t>(*first));
    std::rotate(data_ + at, data_ + before, data_ + size_);
    return data_ + at;
  }
}

}  // namespace tarnel::platform
