// Interned texts: one copy of each text, shared by every thread, reading and
// comparing as the string it replaces.
#include "scene/graph/interned.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarnel::scene::graph {
namespace {

// Comparing the addresses of str() rather than the characters shows that one stored copy is
// shared. The third source is a view into "Parts" cut to four bytes with an "s" right after it, so
// the length has to be honoured, not a terminator.
TEST(Interned, EqualTextsAreOneText) {
  const Interned a("Part");
  const Interned b(std::string("Pa") + "rt");
  const Interned c(std::string_view("Parts").substr(0, 4));
  EXPECT_EQ(&a.str(), &b.str());
  EXPECT_EQ(&a.str(), &c.str());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, Interned("Model"));
  EXPECT_TRUE(Interned().empty());
  EXPECT_EQ(Interned(""), Interned());
  EXPECT_EQ(Interned().str(), "");
}

TEST(Interned, ComparesAndConvertsAsItsString) {
  const Interned part("Part");
  EXPECT_EQ(part, "Part");
  EXPECT_EQ(part, std::string("Part"));
  EXPECT_EQ(part, std::string_view("Part"));
  EXPECT_EQ("Part", part);
  EXPECT_NE(part, "Par");
  EXPECT_EQ(part.size(), 4u);
  EXPECT_EQ(part + "s", "Parts");
  EXPECT_EQ("a " + part, "a Part");
  const std::string& s = part;
  const std::string_view v = part;
  EXPECT_EQ(s, "Part");
  EXPECT_EQ(v, "Part");
  std::ostringstream out;
  out << part;
  EXPECT_EQ(out.str(), "Part");
  // Ordered by the bytes, a proper prefix first, whatever order they were made in.
  const std::vector<std::string> texts = {"b", "ab", "a", "", "B", "abc"};
  // The ordinary string set is the yardstick: both must walk as "", "B", "a", "ab", "abc", "b",
  // capitals first because bytes are compared.
  std::set<Interned> interned(texts.begin(), texts.end());
  const std::set<std::string> strings(texts.begin(), texts.end());
  EXPECT_TRUE(std::equal(interned.begin(), interned.end(), strings.begin(), strings.end(),
                         [](const Interned& i, const std::string& t) { return i == t; }));
  EXPECT_LT(Interned("Model"), "Part");
  EXPECT_GT(Interned("Part"), std::string("Model"));
}

TEST(Interned, ThreadsMakingTheSameTextsGetOneEach) {
  constexpr int kThreads = 4;
  constexpr int kTexts = 200;
  // Sized before the threads start, and each thread appends only to its own inner list, so no lock
  // is needed.
  std::vector<std::vector<const std::string*>> seen(kThreads);
  {
    // The jthreads join when this block closes, so the checks below read finished lists.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // The temporary Interned dies with this statement while its address is kept, so the text
        // must outlive the handle that made it.
        for (int i = 0; i < kTexts; ++i) seen[t].push_back(&Interned("class " + std::to_string(i)).str());
      });
    }
  }
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);
  for (int i = 0; i < kTexts; ++i) EXPECT_EQ(*seen[0][i], "class " + std::to_string(i));
}

}  // namespace
}  // namespace tarnel::scene::graph
