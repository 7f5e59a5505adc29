/*
 * Decides which paths, links and stored files a build may hold, and forms a web build's label.
 * path_problem tests the path as a whole and then each name from left to right through
 * name_problem, returning the first problem met. link_problem walks a link's text in the same way,
 * counting how far it climbs, and puts each ordinary name through path_problem. is_build_file
 * looks only at the stored description of a file, not at its path.
 */
#include "release/build_files.h"

#include <algorithm>
#include <array>

#include "cas/packframe.h"
#include "text/text.h"
#include "workspace/path_rules.h"

namespace tarnel::release {
namespace {

constexpr std::string_view kTooLong = "is too long, or in too many folders";
constexpr std::string_view kNotAGamePath = "is not a path a game's file can have";
constexpr std::string_view kReservedName = "has a name in it that Windows keeps for itself";
constexpr std::string_view kForbiddenCharacter =
    "has a character in it that Windows does not allow in a name";
constexpr std::string_view kTrimmedEnd =
    "has a name in it that ends in a dot or a space, which Windows takes off";
constexpr std::string_view kNameTooLong = "has a name in it that is too long";
constexpr std::string_view kOutsideBuild = "does not point to one of the build's own files";
constexpr std::string_view kOutOfBuild = "points out of the build";

constexpr std::uint64_t kMaxBuildFileSize = std::uint64_t{1} << 40;
constexpr std::uint64_t kMaxOneChunkSize = 16 * 1024 * 1024;

// The part before the first ".", trailing white space removed, ASCII
// letters in upper case.
std::string stem_of(std::string_view name) {
  // Windows reserves a device name with an extension too, so the stem is what counts: "nul.tar.gz"
  // gives "NUL" and "con .txt" gives "CON". Without a dot the whole name is the stem.
  std::string stem(text::trim_end(name.substr(0, name.find('.'))));
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return stem;
}

bool is_reserved_stem(std::string_view stem) {
  static constexpr std::array<std::string_view, 6> kWhole = {"CON", "PRN",    "AUX",
                                                            "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kWhole.begin(), kWhole.end(), stem) != kWhole.end()) return true;
  if (!stem.starts_with("COM") && !stem.starts_with("LPT")) return false;
  std::string_view number = stem.substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  // The superscript digits one, two and three count as port numbers too; they take two bytes each
  // in UTF-8 and so miss the test above. "COM", "COM0" and "COM10" are not reserved.
  return number == "\u00B9" || number == "\u00B2" || number == "\u00B3";
}

bool has_forbidden_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    text::Utf8Char d = text::char_at(name, i);
    i += d.length;
    // The test needs decoded characters: the bytes 0x80 to 0x9F also occur inside ordinary UTF-8
    // letters, while only the control characters U+0080 to U+009F are refused.
    char32_t c = d.c;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    if (c < 0x80 && std::string_view("\"*:<>?|").find(static_cast<char>(c)) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::optional<std::string_view> name_problem(std::string_view name) {
  // The order decides the phrase when several apply: "aux." is reported as reserved, not for its
  // final dot.
  if (is_reserved_stem(stem_of(name))) return kReservedName;
  if (has_forbidden_character(name)) return kForbiddenCharacter;
  if (name.ends_with('.') || name.ends_with(' ')) return kTrimmedEnd;
  if (name.size() > kMaxBuildNameBytes) return kNameTooLong;
  return std::nullopt;
}

const cas::Hash32& empty_chunk_id() {
  static const cas::Hash32 id = cas::packframe::chunk_id({});
  return id;
}

}  // namespace

std::optional<std::string_view> path_problem(std::string_view path) {
  auto slashes = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
  if (path.size() > kMaxBuildPathBytes || slashes > kMaxBuildPathSlashes) return kTooLong;
  if (!workspace::safe_path(path)) return kNotAGamePath;
  while (true) {
    std::size_t slash = path.find('/');
    if (auto problem = name_problem(path.substr(0, slash))) return problem;
    if (slash == std::string_view::npos) return std::nullopt;
    path.remove_prefix(slash + 1);
  }
}

std::optional<std::string_view> link_problem(std::string_view link_path, std::string_view target) {
  if (target.empty() || target.size() > kMaxLinkBytes || target.starts_with('/')) return kOutsideBuild;
  auto depth = static_cast<std::size_t>(std::count(link_path.begin(), link_path.end(), '/'));
  // "dir/" would otherwise end the walk on an empty name.
  if (target.ends_with('/')) target.remove_suffix(1);
  bool named = false;
  while (true) {
    std::size_t slash = target.find('/');
    std::string_view name = target.substr(0, slash);
    if (name == "..") {
      // depth counts the folders the link lies in: from "lib/x", "../bin/y" is accepted and
      // "../../bin" is refused at its second "..". A ".." after a name is refused even in
      // "a/../b", because "a" may itself be a link and ".." would then climb from wherever it
      // leads.
      if (named || depth == 0) return kOutOfBuild;
      --depth;
    } else if (name != ".") {
      if (path_problem(name)) return kOutsideBuild;
      named = true;
    }
    if (slash == std::string_view::npos) return std::nullopt;
    target.remove_prefix(slash + 1);
  }
}

std::optional<std::string> address_label(std::string_view channel, std::string_view team,
                                         std::string_view game) {
  // The game comes before the team here, unlike in the parameters: "live", "acme", "tower" gives
  // "live--tower--acme".
  std::string label = std::string(channel) + "--" + std::string(game) + "--" + std::string(team);
  if (label.size() > kMaxAddressLabelBytes) return std::nullopt;
  return label;
}

bool is_build_file(const cas::FileSpec& spec) {
  if (spec.recipe) return false;
  bool regular = spec.mode == cas::kModePlain || spec.mode == cas::kModeExecutable;
  bool link = spec.mode == cas::kModeSymlink;
  if (regular && spec.size > kMaxBuildFileSize) return false;
  if (link && (spec.size < 1 || spec.size > kMaxLinkBytes || spec.mapped)) return false;
  if (!regular && !link) return false;
  // An empty file has one accepted form, unmapped and with the id of a chunk of no bytes. Links
  // cannot get here, since they need at least one byte.
  if (spec.size == 0) return !spec.mapped && spec.id == empty_chunk_id();
  // An unmapped file may have up to 16777216 bytes; a larger one has to be mapped.
  return spec.mapped || spec.size <= kMaxOneChunkSize;
}

}  // namespace tarnel::release
