#pragma once
// The small, regular part of YAML that Unity writes: two-space indentation,
// block maps, block lists at the indentation of their name, plain and quoted
// scalars, and one-line flow maps and lists such as {fileID: 0} or []. Read
// line by line into `Node`s; everything else is refused with a message that
// names the 1-based line. Scalars are never decoded: each keeps its written
// form, so an unchanged value is written back byte for byte.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "scene/error.h"

namespace tarnel::scene::unity {

// One line of a file whose line ends were made LF; borrows the file's text.
struct Line {
  std::string_view content;  // without the leading spaces (a tab is not indentation)
  std::string_view raw;      // the whole line without its line feed
  std::size_t indent = 0;

  static Line of(std::string_view raw);
};

struct Member;

// One value. A Map or List node is never empty: an empty map or list is
// the Scalar "{}" or "[]". A Scalar is the value's written form: quotes,
// escapes and flow brackets stay, and a value over several lines holds a
// line feed and each further line whole, its leading spaces included.
class Node {
 public:
  enum class Kind { Empty, Scalar, Map, List };
  using Map = std::vector<Member>;  // file order; no name twice (as written)
  using List = std::vector<Node>;

  // Defined below Member, which must be complete first.
  Node();
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;
  ~Node();

  static Node scalar(std::string text);
  static Node map(Map members);
  static Node list(List items);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const std::string* if_scalar() const { return std::get_if<std::string>(&value_); }
  const Map* if_map() const { return std::get_if<Map>(&value_); }
  const List* if_list() const { return std::get_if<List>(&value_); }

  friend bool operator==(const Node& a, const Node& b);

 private:
  // Tagged, so that no other type ever converts into a node through it.
  template <typename T>
  Node(std::in_place_t, T value) : value_(std::move(value)) {}

  std::variant<std::monostate, std::string, Map, List> value_;
};

struct Member {
  std::string name;  // exactly as written, quotes included
  Node node;
  friend bool operator==(const Member&, const Member&) = default;
};

inline Node::Node() = default;
inline Node::Node(const Node&) = default;
inline Node::Node(Node&&) noexcept = default;
inline Node& Node::operator=(const Node&) = default;
inline Node& Node::operator=(Node&&) noexcept = default;
inline Node::~Node() = default;
inline Node Node::scalar(std::string text) { return Node(std::in_place, std::move(text)); }
inline Node Node::map(Map members) { return Node(std::in_place, std::move(members)); }
inline Node Node::list(List items) { return Node(std::in_place, std::move(items)); }

// The reader's place: after a line is taken, `next` is that line's 1-based number.
struct LineCursor {
  std::span<const Line> lines;
  std::size_t next = 0;

  bool at_end() const { return next >= lines.size(); }
  const Line& peek() const { return lines[next]; }
};

// Maps and lists may nest this deep below an object's top map.
inline constexpr std::size_t kMaxYamlDepth = 32;

// One block map at `indent`; `first` is its first member's text when that
// member stands on a list item's dash line (already taken).
SceneResult<Node::Map> read_unity_yaml(LineCursor& cursor, std::size_t indent, std::optional<std::string_view> first,
                                       std::size_t depth);
// One block list whose dashes stand at `indent`.
SceneResult<Node::List> read_list(LineCursor& cursor, std::size_t indent, std::optional<std::string_view> first,
                                  std::size_t depth);
// A scalar's written form from its first line's text; further lines are
// taken from the cursor. `indent` is that of the map or list holding it.
SceneResult<std::string> read_value(LineCursor& cursor, std::string_view text, std::size_t indent);
SceneResult<void> check_plain(std::string_view text, bool first_line, std::size_t line);
// A member's name and its value text (none when the line ends in the colon).
std::optional<std::pair<std::string_view, std::optional<std::string_view>>> split_member(std::string_view text);

// "---" and more: the end of one document and the start of the next.
bool is_document_end(const Line& line);
// "-" alone, or a dash and a space.
bool is_dash_line(const Line& line);

}  // namespace tarnel::scene::unity
