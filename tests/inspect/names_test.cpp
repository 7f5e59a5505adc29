/*
 * Checks what the names inspection says about paths that Windows or macOS would mishandle. Lists
 * of paths made up in the tests go through Files::of_paths into names(), and the problems that
 * come back are compared by text, key or hint. No test here touches a disk or a repository, so
 * names that some systems could not even store can still be tried.
 */
#include <gtest/gtest.h>

#include "support/problem_lists.h"

#include "inspect/inspect.h"

namespace tarnel::inspect {
namespace {

using testing::texts_of;

// Keeps only the texts of the problems, so one comparison covers their wording, number and order.
std::vector<std::string> name_texts(const std::vector<std::string>& paths) {
  return texts_of(names(Files::of_paths(paths)));
}

TEST(NamesInspection, CaseClashesAreToldOnceAtTheHighestFolder) {
  // The folders clash and so do the full paths below them, yet one problem is expected, at the
  // folder. Its key holds the path in lower case.
  auto problems = names(Files::of_paths({"Art/Hero.png", "art/hero.png"}));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].key, "case:art");
  EXPECT_EQ(problems[0].text, "Art/ and art/ differ only in capitals.");
  EXPECT_EQ(problems[0].hint,
            "Windows and macOS take names that differ only in capitals as one, so one of them is lost "
            "there. Rename one.");
  EXPECT_EQ(name_texts({"Art/Hero.png", "Art/hero.png"}),
            std::vector<std::string>{"Art/Hero.png and Art/hero.png differ only in capitals."});
  // The names are listed in byte order, not as given: capitals sort before small letters, so A.png
  // leads and a.PNG comes before a.png.
  EXPECT_EQ(name_texts({"a.png", "A.png", "a.PNG"}),
            std::vector<std::string>{"A.png, a.PNG and a.png differ only in capitals."});
  // Full lower case: one key for the two spellings of a capital with an accent.
  EXPECT_EQ(name_texts({"\u00c9t\u00e9.txt", "\u00e9t\u00e9.txt"}),
            std::vector<std::string>{"\u00c9t\u00e9.txt and \u00e9t\u00e9.txt differ only in capitals."});
}

TEST(NamesInspection, WindowsRulesOfEachPath) {
  struct Case {
    std::string path;
    std::vector<std::string> texts;
  };
  const std::string control = "tab\there.txt";
  // A reserved name counts in any capitals, up to the dot and without the space before it, so "CON
  // .txt" is caught but console.txt is not. A path gets one problem at most here: "a:b*c" tells
  // only of the colon, and "a?b." only of the question mark. A fault in a folder's name is told of
  // the folder, with its slash.
  const std::vector<Case> cases = {
      {"Assets/con.txt", {"Assets/con.txt is named con, a name Windows keeps for itself."}},
      {"Assets/Con.meta", {"Assets/Con.meta is named Con, a name Windows keeps for itself."}},
      {"Assets/CON .txt", {"Assets/CON .txt is named CON, a name Windows keeps for itself."}},
      {"Assets/aux", {"Assets/aux is named aux, a name Windows keeps for itself."}},
      {"Assets/lpt9.x", {"Assets/lpt9.x is named lpt9, a name Windows keeps for itself."}},
      {"Assets/console.txt", {}},
      {"Assets/COM0", {}},
      {"a?b.png", {"a?b.png has \"?\" in its name, which Windows does not allow."}},
      {"a:b*c", {"a:b*c has \":\" in its name, which Windows does not allow."}},
      // A control character is shown by its escape: a line feed would
      // break the problem's line in two.
      {control, {"tab\\there.txt has a control character in its name, which Windows does not allow."}},
      {"one\ntwo/x.txt",
       {"one\\ntwo/ has a control character in its name, which Windows does not allow."}},
      {"Notes.", {"Notes. ends in a dot, which Windows takes off."}},
      {"Notes ", {"Notes  ends in a space, which Windows takes off."}},
      {"a?b.", {"a?b. has \"?\" in its name, which Windows does not allow."}},
      {"Old./x.txt", {"Old./ ends in a dot, which Windows takes off."}},
      {std::string(200, 'p'), {}},
      {std::string(201, 'p'),
       {std::string(201, 'p') + " is 201 characters long, over the 200 a path can be."}},
  };
  for (const Case& c : cases) EXPECT_EQ(name_texts({c.path}), c.texts) << c.path;
}

TEST(NamesInspection, LengthCountsUtf16UnitsOfFilesOnly) {
  std::string emoji;
  // Each emoji is one code point, four UTF-8 bytes and two UTF-16 units. A hundred make exactly
  // 200 units, which passes; counting bytes would give 400. The added x makes 201, which counting
  // code points would miss at 101.
  for (int i = 0; i < 100; ++i) emoji += "\U0001F600";
  EXPECT_TRUE(name_texts({emoji}).empty());
  EXPECT_EQ(names(Files::of_paths({emoji + "x"})).at(0).key, "long:" + emoji + "x");
  // A folder path of any length gets no long problem; its file does.
  std::string folder(300, 'f');
  auto problems = names(Files::of_paths({folder + "/a"}));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].key, "long:" + folder + "/a");
}

TEST(NamesInspection, OrderKeysAndHints) {
  // b/aux is given first but reported last, so the order of the problems does not follow the order
  // of the input.
  auto problems = names(Files::of_paths({"b/aux", "a/x?.png", "A/y.png"}));
  EXPECT_EQ(testing::keys_of(problems), (std::vector<std::string>{"case:a", "character:a/x?.png", "reserved:b/aux"}));
  EXPECT_EQ(problems[1].hint,
            "Windows cannot make these files, so the game would not open there. Rename them, or "
            "shorten the folders they are in.");
  EXPECT_TRUE(names(Files::of_paths({})).empty());
}

}  // namespace
}  // namespace tarnel::inspect
