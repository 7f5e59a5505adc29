/*
 * Records where each value of an already parsed JSON text begins and ends, as a tree of Spans
 * shaped like the Json value. The Scanner walks the text and the parsed value side by side, so
 * that child k of a span can be matched with child k of the value.
 */
#include "scene/gltf/source_text.h"

namespace tarnel::scene::gltf {

namespace {

// Walks text that has already parsed, so it checks nothing.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  // `v` is what the value at this place parsed to; null where that is not
  // known (inside a member the parser dropped as a repeat).
  Span value(const Json* v) {
    skip_space();
    Span span;
    span.begin = i_;
    const char c = t_[i_];
    if (c == '{') {
      ++i_;
      const Json::Object* members = v ? v->if_object() : nullptr;
      std::size_t k = 0;
      bool matches = members != nullptr;
      while (true) {
        skip_space();
        if (t_[i_] == '}') break;
        skip_string();
        skip_space();
        ++i_;  // ':'
        const Json* inner = members && k < members->size() ? &(*members)[k].second : nullptr;
        if (!inner) matches = false;
        span.items.push_back(value(inner));
        ++k;
        skip_space();
        if (t_[i_] == ',') ++i_;
      }
      ++i_;
      // Spans are dropped when they no longer pair up with the members. For {"a":1,"a":2} the text
      // yields two spans but the parsed object has one member, so which span belongs to it is left
      // open. The object's own begin and end stay valid.
      if (!matches || k != members->size()) span.items.clear();
    } else if (c == '[') {
      ++i_;
      const Json::Array* items = v ? v->if_array() : nullptr;
      std::size_t k = 0;
      while (true) {
        skip_space();
        if (t_[i_] == ']') break;
        span.items.push_back(value(items && k < items->size() ? &(*items)[k] : nullptr));
        ++k;
        skip_space();
        if (t_[i_] == ',') ++i_;
      }
      ++i_;
    } else if (c == '"') {
      skip_string();
    } else {
      while (i_ < t_.size() && !is_end(t_[i_])) ++i_;
    }
    span.end = i_;
    return span;
  }

 private:
  static bool is_end(char c) { return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  void skip_space() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }

  // A backslash skips the character after it as well, so an escaped quote does not end the string.
  void skip_string() {
    ++i_;
    while (i_ < t_.size() && t_[i_] != '"') i_ += t_[i_] == '\\' ? 2 : 1;
    ++i_;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

std::shared_ptr<const SourceText> SourceText::of(std::string_view text, const Json& value) {
  auto source = std::make_shared<SourceText>();
  source->text = std::string(text);
  source->value = value;
  // Scans the stored copies rather than the arguments, so text and value must be set first. Spans
  // hold offsets, not pointers, and so stay valid as long as the text is unchanged.
  source->root = Scanner(source->text).value(&source->value);
  return source;
}

}  // namespace tarnel::scene::gltf
