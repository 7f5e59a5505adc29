#pragma once
// What git itself would make of a commit's texts, so that the view's commit
// has the id `git commit-tree` gives for the same author and message: git
// drops "crud" (control characters, white space and . , : ; < > " \ ') at
// both ends of a name or an e-mail, drops line feeds, "<" and ">" inside
// them, and reads every byte that does not start a well-formed UTF-8
// character as Latin-1.

#include <string>
#include <string_view>

namespace tarnel::git_bridge {

// The name or e-mail as git writes it on an author or committer line; NUL
// bytes, which git cannot be given, are dropped as well. May be empty, which
// git refuses for a name.
std::string ident_part(std::string_view text);

// The bytes with every one that git takes as not UTF-8 (a stray byte, a
// cut or overlong sequence, a surrogate, a code point past U+10FFFF or one of
// the non-characters U+FDD0..U+FDEF and U+xxFFFE/U+xxFFFF) replaced by its
// Latin-1 character in UTF-8.
std::string gits_utf8(std::string_view bytes);

}  // namespace tarnel::git_bridge
