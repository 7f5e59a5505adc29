#pragma once
// Character tests of names that come from outside (typed by a user, read
// from a server's answer, a request or a file), applied before such a name
// reaches a path, a URL or a written file. Each set of accepted characters is
// written here once; the operations named beside each test apply it.
//
// Letters are the ASCII letters and digits the ASCII digits: no other letter
// of Unicode passes. The tests of names work on bytes of UTF-8, so a byte of
// a multi-byte character never passes. A test of every byte is true for an
// empty text unless its length rule says otherwise.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::names {

// Host of a server address (the coordination-server client's
// Address::server): 1 to 255 bytes of letters, digits and "-.:[]", so that
// host names, IPv4 addresses, bracketed IPv6 addresses and a port all pass.
bool is_server_host(std::string_view host);

// Id placed in a request path (the coordination-server client's path_part):
// 1 to 64 bytes of letters, digits and "-:_"; a full stop never passes.
bool is_path_part(std::string_view id);

// Invitation id in the server's answer (Server::invite): 4 to 128 bytes of
// letters, digits and "-_", beginning with the server's four-character
// invitation prefix, a value the caller shares with the server.
bool is_invitation_id(std::string_view id, std::string_view prefix);

// Segment of a cache request path (the cache server's http::is_name):
// letters, digits and "-_.$@+~()!,=". Its caller refuses empty, "." and "..".
bool is_cache_path_name(std::string_view segment);

// HTTP token (the cache server's http::is_token): letters, digits and the
// tchar characters of RFC 9110, "!#$%&'*+-.^_|~" and the grave accent.
bool is_http_token(std::string_view token);

// Folder name of an installed build (play::install::folder_name): lower-case
// letters, digits and "-_."; upper-case letters do not pass.
bool is_install_folder_name(std::string_view name);

// Name written as an XML tag (roblox::is_tag): at least one byte of
// letters, digits and "-.:_", not beginning with a hyphen or a digit.
bool is_tag(std::string_view name);

// Whether a subject names a pull request (verbs::pull_request_branch): it
// begins with "Merge pull request #" and a digit follows.
inline constexpr std::string_view kPullRequestPrefix = "Merge pull request #";
bool begins_pull_request_number(std::string_view subject);

// Branch of the git view of a hosted game: the name of the current piece of
// work is used only when it is present and not empty, holds no "..", has no
// empty part between slashes, no part beginning with "." or "-", no part of
// five or more bytes ending in ".lock", only letters, digits and "-._" in
// its parts, does not end with ".", and is not "HEAD" (the last two are names
// git itself refuses as branches).
bool branch_name_ok(std::optional<std::string_view> name);
// The accepted name, or "main".
std::string branch_or_main(std::optional<std::string_view> name);

// One character test built from one piece of an ignore-file pattern of a
// hosted game. The tests work on Unicode characters of the path.
struct CharRange {
  char32_t first;
  char32_t last;
};

class CharTest {
 public:
  // "?": any character but the slash.
  static CharTest any_but_slash();
  // A plain or escaped character, or a "[" that opens no valid class.
  static CharTest only(char32_t c);
  // A bracket class: never the slash; otherwise in one of the ranges,
  // inverted by a leading "!" or "^".
  static CharTest in_class(std::vector<CharRange> ranges, bool inverted);

  bool matches(char32_t c) const;

 private:
  enum class Kind { AnyButSlash, Only, Class };
  Kind kind_ = Kind::Only;
  char32_t only_ = 0;
  std::vector<CharRange> ranges_;
  bool inverted_ = false;
};

struct PatternPiece {
  CharTest test;
  std::size_t length;  // characters of the pattern the piece takes
};

// The piece of `pattern` that starts at `at` (which must be inside it), for
// anything but "*" and "**", whose meaning is the matcher's.
PatternPiece pattern_piece(std::u32string_view pattern, std::size_t at);

}  // namespace tarnel::names
