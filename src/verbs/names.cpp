/*
 * Text checks behind the names people type. first_word_slug cuts at the first white space and
 * slugs what comes before. looks_like_branch tests the narrower form, a slash with plain ASCII
 * parts, while checked_branch joins git's own naming rules with the path rules and turns a failure
 * of either into the error a person reads.
 */
#include "verbs/names.h"

#include "text/text.h"
#include "workspace/path_rules.h"

namespace tarnel::verbs {
namespace {

bool is_branch_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool is_forbidden_in_ref(char c) {
  auto byte = static_cast<unsigned char>(c);
  // Without the cast, a signed char would make each byte of a non-ASCII letter negative, so it
  // would count as a control character here.
  if (byte < 0x20 || byte == 0x7F) return true;
  switch (c) {
    case ' ': case '~': case '^': case ':': case '?': case '*': case '[': case '\\':
      return true;
    default:
      return false;
  }
}

bool is_git_ref_part(std::string_view part) {
  return !part.empty() && !part.starts_with('.') && !part.ends_with(".lock");
}

}  // namespace

std::optional<std::string> first_word_slug(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size()) {
    text::Utf8Char c = text::char_at(text, end);
    if (c.valid && text::is_space(c.c)) break;
    // Steps by whole characters, invalid bytes included; "Ann Lee" stops at end 3 and slugs "Ann".
    end += c.length;
  }
  std::string slug = text::slug(text.substr(0, end));
  if (slug.empty()) return std::nullopt;
  return slug;
}

bool looks_like_branch(std::string_view name) {
  if (name.find('/') == std::string_view::npos) return false;
  for (std::string_view part : text::split(name, '/')) {
    // Refuses "ann//door" and "ann/"; "ann/door-2" passes.
    if (part.empty()) return false;
    for (char c : part) {
      if (!is_branch_char(c)) return false;
    }
  }
  return true;
}

bool is_git_branch_name(std::string_view name) {
  if (name.empty() || name == "@" || name == "HEAD" || name.starts_with('-')) return false;
  if (name.ends_with('.') || name.find("..") != std::string_view::npos ||
      name.find("@{") != std::string_view::npos) {
    return false;
  }
  for (char c : name) {
    if (is_forbidden_in_ref(c)) return false;
  }
  for (std::string_view part : text::split(name, '/')) {
    if (!is_git_ref_part(part)) return false;
  }
  return true;
}

TarnelResult<std::string> checked_branch(std::string_view name) {
  if (is_git_branch_name(name) && workspace::safe_path(name)) return std::string(name);
  return std::unexpected(TarnelError("\"" + text::plain(name) + "\" cannot name a piece of work.")
                             .hint("Try a few plain words."));
}

}  // namespace tarnel::verbs
