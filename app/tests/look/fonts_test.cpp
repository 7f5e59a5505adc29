/*
 * Checks how the window settles on a font family and an emphasis weight, and how that choice is
 * written into the style sheet. settle sees fonts only through the FontSystem interface, so the
 * same call runs against Told, a table written out in each case, and against Fontconfig holding a
 * few real font files. Its answer, a Type, is what font_rules turns into CSS. Fonts are told apart
 * by what resolve returns for a family at different weights: the same answer at two weights means
 * the family has no separate face there.
 */
#include "app/look/fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>

namespace tarnel::app::look {
namespace {

namespace fs = std::filesystem;

// A text system told, family by family, which font it draws at 400, 500,
// 600 and 700; a family it does not have falls back to one font.
class Told final : public FontSystem {
 public:
  using Faces = std::array<const char*, 4>;
  explicit Told(std::map<std::string, Faces> families) : families_(std::move(families)) {}

  std::vector<std::string> families() const override {
    // The map gives names in byte order, so the order in which a case writes its families never
    // reaches settle.
    std::vector<std::string> out;
    for (const auto& [name, faces] : families_) out.push_back(name);
    return out;
  }
  std::string resolve(std::string_view family, int weight) const override {
    auto found = families_.find(std::string(family));
    // The same answer at every weight, so a family that is not installed looks like one without a
    // bold.
    if (found == families_.end()) return "fallback";
    // Weight 400 gives index 0 and 700 gives (700 - 400) / 100 = 3. There is no bounds check, so
    // weights must stay within the four told.
    return found->second[static_cast<std::size_t>((weight - 400) / 100)];
  }

 private:
  std::map<std::string, Faces> families_;
};

// A family has its own bold when 700 resolves to another font than 400. The emphasis is then the
// lightest of 500 and 600 that differs from the regular, or else 700.
TEST(Fonts, PicksAFamilyWithItsOwnBoldAndTheEmphasisWeight) {
  using F = Told::Faces;
  const F no_bold{"d", "d", "d", "d"};
  struct Case {
    const char* what;
    std::map<std::string, F> installed;
    std::string family;
    float emphasis;
  };
  // In the first case Desk gives "db" at 700 against "d" at 400, so it stays; 500 still gives "d"
  // and 600 gives "db", hence 600. In the case of names, "inter" and "Noto Sans " with its
  // trailing space match no preferred family, so Desk is kept although both have a bold.
  const Case cases[] = {
      {"the desktop's family has a bold: it stays, though Inter is there",
       {{"Desk", {"d", "d", "db", "db"}}, {"Inter", {"i", "im", "isb", "ib"}}}, "Desk", 600},
      {"none of the nine, and no bold: unchanged, one font at every weight gives 700",
       {{"Desk", no_bold}, {"Comic", {"c", "c", "c", "cb"}}}, "Desk", 700},
      {"the first of the list that has a bold, whatever the installed order",
       {{"Desk", no_bold}, {"Roboto", {"r", "r", "r", "rb"}}, {"Cantarell", {"c", "c", "cb", "cb"}}}, "Cantarell", 600},
      {"a preferred family whose bold is its regular is skipped",
       {{"Desk", no_bold}, {"Inter", {"i", "i", "i", "i"}}, {"Ubuntu", {"u", "um", "ub", "ub"}}}, "Ubuntu", 500},
      {"names count byte for byte",
       {{"Desk", no_bold}, {"inter", {"i", "i", "i", "ib"}}, {"Noto Sans ", {"n", "n", "n", "nb"}}}, "Desk", 700},
      {"a bold but no medium or semi-bold gives 700", {{"Desk", {"d", "d", "d", "db"}}}, "Desk", 700},
      {"a medium face gives 500", {{"Desk", {"d", "dm", "dsb", "db"}}}, "Desk", 500},
      {"a semi-bold without a medium gives 600", {{"Desk", {"d", "d", "dsb", "db"}}}, "Desk", 600},
  };
  for (const auto& c : cases) {
    const Told fonts(c.installed);
    const Type type = settle(fonts, "Desk");
    EXPECT_EQ(type.family, c.family) << c.what;
    EXPECT_EQ(type.emphasis, c.emphasis) << c.what;
  }
}

// Real fontconfig, holding only the font files a case chooses.
TEST(Fonts, FontconfigWithChosenFonts) {
  const fs::path dejavu = "/usr/share/fonts/truetype/dejavu";
  const fs::path liberation = "/usr/share/fonts/truetype/liberation";
  const fs::path needed[] = {dejavu / "DejaVuSans.ttf", dejavu / "DejaVuSans-Bold.ttf",
                             liberation / "LiberationSans-Regular.ttf", liberation / "LiberationSans-Bold.ttf"};
  for (const auto& font : needed) {
    if (!fs::exists(font)) {
      // FAIL and GTEST_SKIP both return from the test. With CI set to anything a missing font is
      // an error, so the test cannot drop out there unnoticed.
      if (std::getenv("CI")) FAIL() << font << " is needed (fonts-dejavu-core, fonts-liberation)";
      GTEST_SKIP() << font << " is not installed";
    }
  }
  struct Case {
    const char* what;
    std::vector<fs::path> fonts;
    const char* family;
    float emphasis;
  };
  // With its bold left out, DejaVu Sans gives way to Liberation Sans, which has one. With nothing
  // to give way to it stays, and the emphasis falls to 700.
  const Case cases[] = {
      // fontconfig draws 600 with the nearest face, the bold.
      {"a regular and a bold", {needed[0], needed[1]}, "DejaVu Sans", 600},
      {"a regular alone, and a preferred family with its bold", {needed[0], needed[2], needed[3]}, "Liberation Sans", 600},
      {"a regular alone", {needed[0]}, "DejaVu Sans", 700},
  };
  for (const auto& c : cases) {
    const Fontconfig fonts(c.fonts);
    const auto families = fonts.families();
    // Shows that fontconfig really loaded the chosen files before settle's answer is judged.
    EXPECT_NE(std::find(families.begin(), families.end(), "DejaVu Sans"), families.end()) << c.what;
    const Type type = settle(fonts, "DejaVu Sans");
    EXPECT_EQ(type.family, c.family) << c.what;
    EXPECT_EQ(type.emphasis, c.emphasis) << c.what;
  }
}

TEST(Fonts, AFamilysNameCannotEndItsRule) {
  struct Case {
    std::string family;
    std::string quoted;
  };
  // A quote gets a backslash, so the string runs on to the rule's own closing quote. A backslash
  // is doubled, or one at the end of a name would escape that closing quote. A line break ends a
  // CSS string, so it becomes a space.
  const Case cases[] = {
      {"Inter", "\"Inter\""},
      {"Evil\"; } body { color: red", "\"Evil\\\"; } body { color: red\""},
      {"Back\\slash", "\"Back\\\\slash\""},
      {"Two\nlines", "\"Two lines\""},
  };
  for (const auto& c : cases) {
    const std::string rules = font_rules(Type{c.family, 500});
    EXPECT_NE(rules.find("font-family: " + c.quoted + ", system-ui, sans-serif;"), std::string::npos) << rules;
    // The emphasis is a float but must be written as a whole number, without decimals.
    EXPECT_NE(rules.find("--emphasis: 500;"), std::string::npos) << rules;
  }
}

}  // namespace
}  // namespace tarnel::app::look
