#pragma once
// Interned: a text kept once for the whole process, for the few texts that
// millions of entities repeat, such as their class names. A copy is one
// pointer, and two are equal exactly when they point at the same text; it
// reads, compares and converts as the string it stands for.
//
// Texts are never let go of: a process meets a few hundred class names,
// and an entity may hold its copy on any thread at any time. Making one
// from a text looks the text up under a lock; copying takes no lock.

#include <compare>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace tarnel::scene::graph {

class Interned {
 public:
  // The empty text.
  Interned() noexcept;
  Interned(std::string_view text);
  Interned(const std::string& text) : Interned(std::string_view(text)) {}
  Interned(const char* text) : Interned(std::string_view(text)) {}

  const std::string& str() const noexcept { return *text_; }
  operator const std::string&() const noexcept { return *text_; }
  operator std::string_view() const noexcept { return *text_; }

  std::size_t size() const noexcept { return text_->size(); }
  bool empty() const noexcept { return text_->empty(); }
  const char* data() const noexcept { return text_->data(); }
  const char* c_str() const noexcept { return text_->c_str(); }
  std::string::const_iterator begin() const noexcept { return text_->begin(); }
  std::string::const_iterator end() const noexcept { return text_->end(); }

  friend bool operator==(const Interned& a, const Interned& b) noexcept { return a.text_ == b.text_; }
  friend bool operator==(const Interned& a, std::string_view b) noexcept { return *a.text_ == b; }
  friend bool operator==(const Interned& a, const std::string& b) noexcept { return *a.text_ == b; }
  friend bool operator==(const Interned& a, const char* b) noexcept { return *a.text_ == b; }
  // By the bytes of the texts, as the strings order.
  friend std::strong_ordering operator<=>(const Interned& a, const Interned& b) noexcept {
    if (a.text_ == b.text_) return std::strong_ordering::equal;
    return a.str() <=> b.str();
  }
  friend std::strong_ordering operator<=>(const Interned& a, std::string_view b) noexcept {
    return std::string_view(*a.text_) <=> b;
  }
  friend std::strong_ordering operator<=>(const Interned& a, const std::string& b) noexcept { return a.str() <=> b; }
  friend std::strong_ordering operator<=>(const Interned& a, const char* b) noexcept {
    return std::string_view(*a.text_) <=> std::string_view(b);
  }

  friend std::string operator+(const Interned& a, std::string_view b) { return std::string(a.str()).append(b); }
  friend std::string operator+(std::string_view a, const Interned& b) { return std::string(a).append(b.str()); }
  friend std::ostream& operator<<(std::ostream& out, const Interned& text) { return out << text.str(); }

 private:
  const std::string* text_;
};

}  // namespace tarnel::scene::graph

template <>
struct std::hash<tarnel::scene::graph::Interned> {
  std::size_t operator()(const tarnel::scene::graph::Interned& text) const noexcept {
    return std::hash<std::string_view>()(text);
  }
};
