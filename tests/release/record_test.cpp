/*
 * Checks plain names and the JSON form of release records: a Release holds a channel, a public
 * flag and one Target for each kind of platform. Both types are written with a fixed order of keys
 * and read back to an equal value. Reading is lenient with some members, which fall back to a
 * default, and strict with others, which refuse the whole record.
 */
#include "release/record.h"

#include <gtest/gtest.h>

#include "release/plain_name.h"

namespace tarnel::release {
namespace {

// Text that does not parse is reported as a failure and gives an empty value, so the caller goes
// on without reading a result that is not there.
Json parse(std::string_view text) {
  auto value = Json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  if (!value) return Json();
  return std::move(*value);
}

TEST(PlainName, LettersDigitsAndSingleHyphensInside) {
  for (std::string_view good : {"live", "beta-2", "a", "x1-y2-z3"}) EXPECT_TRUE(is_plain_name(good, 32)) << good;
  for (std::string_view bad : {"", "Live", "-live", "live-", "a--b", "l\u00efve", "a b", "a_b", "a.b"}) {
    EXPECT_FALSE(is_plain_name(bad, 32)) << bad;
  }
  // The limit itself is allowed: 32 letters pass and 33 do not.
  EXPECT_TRUE(is_plain_name(std::string(32, 'a'), 32));
  EXPECT_FALSE(is_plain_name(std::string(33, 'a'), 32));
}

TEST(Target, ReadsBackWhatItWrites) {
  Target target{"game/", "game/run.exe", {"--windowed", "-x"}};
  EXPECT_EQ(target.to_json().to_string(),
            R"({"prefix":"game/","launch":"game/run.exe","args":["--windowed","-x"]})");
  EXPECT_EQ(Target::from_json(target.to_json()), target);
}

TEST(Target, RulesOfEachMember) {
  struct Case {
    std::string_view json;
    std::optional<Target> target;
  };
  // A prefix that is missing or no string becomes empty, and args that are no array become an
  // empty list. An array with one bad element, such as a number or a string holding a NUL, refuses
  // the target. A prefix must end in a slash, so "game" fails even though launch begins with it. A
  // launch path is always needed.
  const std::vector<Case> cases = {
      {R"({"launch":"index.html"})", Target{"", "index.html", {}}},
      {R"({"prefix":"","launch":"a/b","args":"x"})", Target{"", "a/b", {}}},
      {R"({"prefix":7,"launch":"a"})", Target{"", "a", {}}},
      {R"({"prefix":"game","launch":"game/run.exe"})", std::nullopt},
      {R"({"prefix":"../","launch":"a"})", std::nullopt},
      {R"({"prefix":"a//","launch":"a"})", std::nullopt},
      {R"({"launch":"/abs"})", std::nullopt},
      {R"({"launch":".git/x"})", std::nullopt},
      {R"({"launch":5})", std::nullopt},
      {R"({"prefix":"p/"})", std::nullopt},
      {R"({"launch":"a","args":["ok",1]})", std::nullopt},
      {R"({"launch":"a","args":["nul\u0000"]})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Target::from_json(parse(c.json)), c.target) << c.json;
}

TEST(Target, ArgumentLimits) {
  // 64 arguments are the most allowed; the one added below makes 65.
  Json::Array args(64, Json("a"));
  Json ok = Json::obj({{"launch", "a"}, {"args", Json(args)}});
  EXPECT_TRUE(Target::from_json(ok).has_value());
  args.emplace_back("a");
  EXPECT_FALSE(Target::from_json(Json::obj({{"launch", "a"}, {"args", Json(args)}})).has_value());
  // The size limit holds for all arguments together: 8192 bytes in one argument pass, and a second
  // argument of one byte goes over.
  Json::Array big = {Json(std::string(8192, 'x'))};
  EXPECT_TRUE(Target::from_json(Json::obj({{"launch", "a"}, {"args", Json(big)}})).has_value());
  big.emplace_back("y");
  EXPECT_FALSE(Target::from_json(Json::obj({{"launch", "a"}, {"args", Json(big)}})).has_value());
}

TEST(Release, WritesItsKeysInOrderAndReadsThemBack) {
  Release release;
  release.channel = "live";
  release.is_public = true;
  // "web" is set first but "any" is written first, so the text does not depend on the order of
  // insertion.
  release.targets["web"] = Target{"", "index.html", {}};
  release.targets["any"] = Target{"bin/", "bin/game", {"-q"}};
  EXPECT_EQ(release.to_json().to_string(),
            R"({"channel":"live","public":true,"targets":{"any":{"prefix":"bin/","launch":"bin/game","args":["-q"]},)"
            R"("web":{"prefix":"","launch":"index.html","args":[]}}})");
  EXPECT_EQ(Release::from_json(release.to_json()), release);
}

TEST(Release, UnknownKindsArePassedOverAndBadOnesRefuseTheWhole) {
  // The control character is dropped from the channel, which leaves "live". "xbox" is not a known
  // kind, so its bad launch path does no harm. Of the two "web" entries the later one counts, and
  // "yes" is not the boolean true, so the release is not public.
  auto read = Release::from_json(parse(
      R"({"channel":"li\u0007ve","targets":{"web":{"launch":"a"},"xbox":{"launch":"/bad"},"web":{"launch":"b"}},"public":"yes"})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->channel, "live");
  EXPECT_FALSE(read->is_public);
  ASSERT_EQ(read->targets.size(), 1u);
  EXPECT_EQ(read->targets.at("web").launch, "b");

  // The channel must be a plain name and targets must be an object, though it may be empty. A bad
  // target of a known kind refuses the whole release, unlike the unknown kind above.
  EXPECT_FALSE(Release::from_json(parse(R"({"channel":"Live","targets":{}})")).has_value());
  EXPECT_FALSE(Release::from_json(parse(R"({"channel":"live","targets":[]})")).has_value());
  EXPECT_FALSE(Release::from_json(parse(R"({"channel":"live","targets":{"web":{"launch":"/x"}}})")).has_value());
  EXPECT_TRUE(Release::from_json(parse(R"({"channel":"live","targets":{}})")).has_value());
  EXPECT_FALSE(Release::from_json(parse(R"([1])")).has_value());
}

TEST(Release, TargetFallsBackToAny) {
  Release release;
  release.targets["any"] = Target{"", "run", {}};
  release.targets["web"] = Target{"", "index.html", {}};
  EXPECT_EQ(release.target("macos")->launch, "run");
  EXPECT_EQ(release.target("web")->launch, "index.html");
  // Without "any", a kind that has no target of its own gives a null pointer, so callers must
  // check before using it.
  release.targets.erase("any");
  EXPECT_EQ(release.target("macos"), nullptr);
}

}  // namespace
}  // namespace tarnel::release
