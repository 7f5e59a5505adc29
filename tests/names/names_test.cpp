/*
 * Checks the name rules of names.h against tables of accepted and refused names. Where a rule is a
 * plain character set, a helper also feeds in all 256 single-byte strings, so a character added to
 * or dropped from the set shows up, while the tables cover lengths, empty names and rules about
 * position. The branch table serves two tests: one for the rule itself, one comparing it with the
 * installed git. The last two tests cover ignore patterns, which are read one piece at a time:
 * each piece tests one character and tells how far to move on.
 */
#include "names/names.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scratch_folder.h"

namespace tarnel::names {
namespace {

struct Case {
  std::string name;
  bool accepted;
};

// Every byte from 0 to 255 alone, checked against the accepted set.
void expect_single_bytes(bool (*test)(std::string_view), std::string_view accepted) {
  // The counter is an int because a char cannot reach 256: it would wrap and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    // Where char is signed, bytes from 128 up turn negative here. They fall outside all three
    // ranges below, so they are expected to be refused.
    const char c = static_cast<char>(b);
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // The view leaves out the literal's closing NUL, so byte 0 is not found and is expected to be
    // refused.
    const bool expected = alnum || accepted.find(c) != std::string_view::npos;
    EXPECT_EQ(test(std::string_view(&c, 1)), expected) << "byte " << b;
  }
}

// EXPECT rather than ASSERT lets the rest of the table run after a failure. The quotes in the
// message make an empty name or a trailing space visible.
void expect_cases(bool (*test)(std::string_view), std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(test(c.name), c.accepted) << "\"" << c.name << "\"";
}

TEST(Names, ServerHost) {
  // Colon and square brackets are in the set for ports and IPv6 addresses. Only characters and
  // length are tested here, with 255 the longest length accepted and 256 refused.
  expect_single_bytes(is_server_host, "-.:[]");
  expect_cases(is_server_host, {
                                   {"tarnel.example.com", true},
                                   {"192.168.1.20:8443", true},
                                   {"[::1]:9000", true},
                                   {"", false},
                                   {std::string(255, 'h'), true},
                                   {std::string(256, 'h'), false},
                                   {"host/path", false},
                                   {"user@host", false},
                                   {"h\xC3\xA9te", false},
                               });
}

TEST(Names, PathPart) {
  // The dot is outside this set, which is what refuses ".." without a rule of its own. Lengths run
  // from 1 to 64.
  expect_single_bytes(is_path_part, "-:_");
  expect_cases(is_path_part, {
                                 {"user_01:guest-2", true},
                                 {std::string(64, 'a'), true},
                                 {std::string(65, 'a'), false},
                                 {"", false},
                                 {"a.b", false},
                                 {"..", false},
                                 {"a/b", false},
                             });
}

TEST(Names, InvitationId) {
  // The prefix is a parameter of the test under check, so it is fixed here to let the table hold
  // ids alone.
  const auto with_prefix = [](std::string_view id) { return is_invitation_id(id, "inv_"); };
  // The length limit counts the prefix: 4 + 124 = 128 characters pass and 129 do not. Nothing has
  // to follow the prefix, so "inv_" alone passes, and the prefix is compared with case.
  for (const Case& c : std::initializer_list<Case>{
           {"inv_", true},
           {"inv_Ab-9_z", true},
           {"inv_" + std::string(124, 'x'), true},
           {"inv_" + std::string(125, 'x'), false},
           {"inv", false},
           {"abc_def", false},
           {"INV_abc", false},
           {"inv_a.b", false},
           {"inv_a:b", false},
           {"inv_a b", false},
       }) {
    EXPECT_EQ(with_prefix(c.name), c.accepted) << c.name;
  }
  // Every string starts with an empty prefix, so this refusal comes from the id being empty and
  // not from a missing prefix.
  EXPECT_FALSE(is_invitation_id("", ""));
  EXPECT_TRUE(is_invitation_id("abcd", ""));
}

TEST(Names, CachePathName) {
  // The percent sign is not in the set, so an escaped slash such as "a%2F" is refused just like a
  // plain one.
  expect_single_bytes(is_cache_path_name, "-_.$@+~()!,=");
  expect_cases(is_cache_path_name, {
                                       {"", true},
                                       {"ddc", true},
                                       {"a.b$c@d+e~f(g)h!i,j=k", true},
                                       {"..", true},  // the request reader refuses it, not this test
                                       {"a/b", false},
                                       {"a%2F", false},
                                       {"a b", false},
                                   });
}

TEST(Names, HttpToken) {
  // These are the marks HTTP allows in a token beside letters and digits. The empty string passes
  // below because characters alone are judged, so a caller that needs at least one must check that
  // itself.
  expect_single_bytes(is_http_token, "!#$%&'*+-.^_|~`");
  expect_cases(is_http_token, {
                                  {"", true},
                                  {"GET", true},
                                  {"Content-Length", true},
                                  {"X-Odd_Header.1", true},
                                  {"Bad:Header", false},
                                  {"(comment)", false},
                                  {"quote\"d", false},
                              });
}

TEST(Names, InstallFolderName) {
  // The shared single-byte helper counts capitals as accepted, and here they are refused, so the
  // loop is written out with its own expected set.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool expected = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    EXPECT_EQ(is_install_folder_name(std::string_view(&c, 1)), expected) << "byte " << b;
  }
  expect_cases(is_install_folder_name, {
                                           {"mygame", true},
                                           {"my-game_2.0", true},
                                           {"MyGame", false},
                                           {"", true},
                                           {"my game", false},
                                       });
}

TEST(Names, XmlTag) {
  // The first character has a stricter rule than the rest: a digit or a dash may follow but not
  // lead, while a dot, an underscore or a letter may do both. A single-byte run would see only the
  // first position.
  expect_cases(is_tag, {
                           {"a1", true},
                           {"Part", true},
                           {"_x", true},
                           {"ns:Tag.Name-x_y", true},
                           {".x", true},
                           {"1a", false},
                           {"-a", false},
                           {"", false},
                           {"a b", false},
                           {"a/b", false},
                           {"<a>", false},
                           {"\xC3\xA9t\xC3\xA9", false},
                       });
}

TEST(Names, PullRequestNumber) {
  // Only the beginning is matched: the exact words, then at least one digit right after "#".
  // Whatever follows the digit is ignored, so "#12 from ann/level" passes and "# 1" does not.
  expect_cases(begins_pull_request_number, {
                                               {"Merge pull request #12 from ann/level", true},
                                               {"Merge pull request #7", true},
                                               {"Merge pull request #", false},
                                               {"Merge pull request #x1", false},
                                               {"Merge pull request # 1", false},
                                               {"merge pull request #1", false},
                                               {"Merge branch 'x'", false},
                                               {"", false},
                                           });
}

// Most rules apply to each part between slashes: no part may be empty, start with a dot or dash,
// or end in ".lock", so "a.lock/b" is refused while "lock" passes. A closing dot is refused only
// at the end of the whole name, hence "a./b" passes and "a/b." does not.
const Case kBranchNames[] = {
    {"feature/new-level", true},
    {"lock", true},
    {"main", true},
    {"v1.2_rc-3", true},
    {"a./b", true},
    {"head", true},
    {"feature//x", false},
    {"/x", false},
    {"x/", false},
    {".hidden", false},
    {"x/.hidden", false},
    {"x/-y", false},
    {"-x", false},
    {"a..b", false},
    {"topic.lock", false},
    {".lock", false},
    {"x/y.lock", false},
    {"a.lock/b", false},
    {"caf\xC3\xA9", false},
    {"a b", false},
    {"a~1", false},
    {"a^b", false},
    {"a:b", false},
    {"a@{b", false},
    {"@", false},
    {"a\\b", false},
    {"", false},
    // Git refuses these; the rules above alone would take them.
    {"x.", false},
    {"a/b.", false},
    {".", false},
    {"HEAD", false},
};

TEST(Names, BranchNameOk) {
  for (const Case& c : kBranchNames) {
    EXPECT_EQ(branch_name_ok(c.name), c.accepted) << c.name;
    // A refused name is replaced by "main" and not repaired: "topic.lock" gives "main", not
    // "topic".
    EXPECT_EQ(branch_or_main(c.name), c.accepted ? c.name : "main") << c.name;
  }
  EXPECT_FALSE(branch_name_ok(std::nullopt));
  EXPECT_EQ(branch_or_main(std::nullopt), "main");
}

// A name the git view accepts must be one that git takes as a branch.
TEST(Names, BranchNamesTakenAreNamesGitTakes) {
  testing::use_reproducible_git();
  // GTEST_SKIP leaves the test at once, so a computer without git reports a skip instead of a
  // failure for every name.
  if (testing::run_shell("git --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
  for (const Case& c : kBranchNames) {
    // Skipping the empty name loses nothing: it is marked as refused, and only accepted names are
    // compared with git below.
    if (c.name.empty()) continue;
    // The names hold spaces, backslashes and carets, so they are quoted to reach git as one
    // unchanged argument.
    const bool git_takes =
        testing::run_shell("git check-ref-format --branch " + testing::shell_quote(c.name) + " > /dev/null 2>&1") == 0;
    // The check goes one way only, because our rules may be stricter than git's. Git allows bytes
    // above 127 in a branch name, for instance, while "caf\xC3\xA9" is refused here.
    if (c.accepted) {
      EXPECT_TRUE(git_takes) << c.name;
    }
  }
  // These show that the command can fail at all. If it returned 0 for everything, the loop above
  // would pass without proving anything.
  for (const char* refused_by_git : {"x.", "a/b.", "HEAD", "topic.lock", "a..b", ".hidden"}) {
    EXPECT_NE(testing::run_shell(std::string("git check-ref-format --branch ") + testing::shell_quote(refused_by_git) +
                                 " > /dev/null 2>&1"),
              0)
        << refused_by_git;
  }
}

// Whether the piece at the start of `pattern` matches `c`, and how much of
// the pattern it took.
struct PieceCase {
  std::u32string pattern;
  char32_t c;
  bool matches;
  // Counted in characters of the pattern and the same whether or not `c` matches, since the next
  // piece starts there either way: "[abc]" takes 5 for both 'b' and 'd'.
  std::size_t length;
};

TEST(Names, IgnorePatternPieces) {
  // The bracket rules to keep: a "]" right after "[" or "[!" is a member and does not close the
  // set, so "[!]]" takes 4. A dash before the closing bracket or after a backslash is a plain
  // dash. A slash is never matched by "?" or by a set, negated or not.
  const PieceCase cases[] = {
      {U"?", U'a', true, 1},
      {U"?", U'/', false, 1},
      {U"?", U'é', true, 1},
      {U"a", U'a', true, 1},
      {U"a", U'A', false, 1},
      {U"\\*", U'*', true, 2},
      {U"\\*", U'a', false, 2},
      {U"\\", U'\\', true, 1},  // a backslash at the very end stands for itself
      {U"[abc]", U'b', true, 5},
      {U"[abc]", U'd', false, 5},
      {U"[a-c]x", U'b', true, 5},
      {U"[!a-c]", U'd', true, 6},
      {U"[!a-c]", U'b', false, 6},
      {U"[^a-c]", U'b', false, 6},
      {U"[!a]", U'/', false, 4},
      {U"[/]", U'/', false, 3},
      {U"[]]", U']', true, 3},
      {U"[!]]", U']', false, 4},
      {U"[!]]", U'x', true, 4},
      {U"[a-]", U'-', true, 4},
      {U"[\\]]", U']', true, 4},
      {U"[\\-a]", U'-', true, 5},
      {U"[é-ë]", U'ê', true, 5},
      {U"[abc", U'[', true, 1},  // not closed: "[" alone
      {U"[abc", U'a', false, 1},
      {U"[[:foo:]]", U'[', true, 1},  // unknown named class: "[" alone
      {U"[[:alpha:]]", U'Q', true, 11},
      {U"[[:alpha:]]", U'é', false, 11},
      {U"[[:digit:]x]", U'x', true, 12},
      {U"[[:alnum:]]", U'7', true, 11},
      {U"[[:lower:]]", U'A', false, 11},
      {U"[[:upper:]]", U'A', true, 11},
      {U"[[:space:]]", U'\v', true, 11},
      {U"[[:blank:]]", U'\n', false, 11},
      {U"[[:blank:]]", U'\t', true, 11},
      {U"[[:punct:]]", U'~', true, 11},
      {U"[[:punct:]]", U'/', false, 11},  // the slash never matches a class
      {U"[[:punct:]]", U'a', false, 11},
      {U"[[:cntrl:]]", U'\x7f', true, 11},
      {U"[[:graph:]]", U' ', false, 11},
      {U"[[:print:]]", U' ', true, 11},
      {U"[[:xdigit:]]", U'F', true, 12},
      {U"[[:xdigit:]]", U'g', false, 12},
      {U"[![:digit:]]", U'5', false, 12},
      // A class name ends at the first "]": here "[:al]" names none, so
      // its "[" is a member and the set closes there, as git reads it.
      {U"[[:al]pha:]]", U'[', true, 6},
      {U"[[:al]pha:]]", U'p', false, 6},
      {U"[[:]", U':', true, 4},
      {U"[[::]]", U'[', true, 1},  // an empty name is an unknown one
  };
  for (const PieceCase& c : cases) {
    const PatternPiece piece = pattern_piece(c.pattern, 0);
    // A char32_t pattern cannot be printed directly, so a failure names its index in the table,
    // found from the element's address, and the character's code.
    EXPECT_EQ(piece.test.matches(c.c), c.matches)
        << "piece of pattern #" << (&c - cases) << " on " << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(piece.length, c.length) << "pattern #" << (&c - cases);
  }
}

TEST(Names, UnclosedClassMatchesItsTextLiterally) {
  const std::u32string pattern = U"[abc";
  const std::u32string path = U"[abc";
  std::size_t at = 0;
  for (char32_t c : path) {
    // Stops before reading past the pattern's end if an earlier piece took more than its one
    // character.
    ASSERT_LT(at, pattern.size());
    const PatternPiece piece = pattern_piece(pattern, at);
    EXPECT_TRUE(piece.test.matches(c));
    // "[" takes 1 because the set never closes, then a, b and c take 1 each, so `at` goes 0, 1, 2,
    // 3, 4 and ends exactly at the pattern's size.
    at += piece.length;
  }
  EXPECT_EQ(at, pattern.size());
}

}  // namespace
}  // namespace tarnel::names
