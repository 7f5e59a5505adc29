// Which two versions the history dialog shows and compares, how it words a
// version, and which files get a preview, on histories made by hand.
#include <gtest/gtest.h>

#include "app/views/files/previews.h"
#include "app/views/files/versions.h"

namespace tarnel::app::views::files {
namespace {

using verbs::versions::VersionKind;

// One row of a made history: its id, kind, content and what it replaced.
Version row(std::string id, VersionKind kind, std::string object, std::string before, bool in_folder = false,
            bool deleted = false) {
  // Kind, content and flags are set freely and need not agree with each other, so a case can build
  // just the history it needs.
  Version version;
  version.commit = std::move(id);
  version.kind = kind;
  version.object = std::move(object);
  version.before = std::move(before);
  version.in_folder = in_folder;
  version.deleted = deleted;
  // The title is made from the id, so an expected title such as t-s shows which row it came from.
  version.title = "t-" + version.commit;
  version.author = "Bea";
  // In seconds, and the same for each row: the order of a history is the order of its list, not of
  // its times.
  version.when = 1'000'000;
  return version;
}

History of(std::vector<Version> versions) { return {.path = "notes.txt", .versions = std::move(versions)}; }

constexpr auto kUnsaved = VersionKind::Unsaved;
constexpr auto kSaved = VersionKind::Saved;
constexpr auto kTheirs = VersionKind::Teammate;
constexpr auto kShipped = VersionKind::Shipped;

// `object` names the content a version holds and `before` the content it replaced. The row to
// stand beside is found by matching one against the other: s1 replaced o2, m1 holds o2, so m1 in
// row 4 stands beside s1.
TEST(ShownVersions, PinnedAndBesideFollowTheirRules) {
  // unsaved (here) / saved s1 / theirs t1 / shipped m2 (deleted) / m1 / m0
  const History mixed = of({row("", kUnsaved, "o4", "o3", true), row("s1", kSaved, "o3", "o2"),
                            row("t1", kTheirs, "o5", "o2"), row("m2", kShipped, "", "o2", false, true),
                            row("m1", kShipped, "o2", "o1"), row("m0", kShipped, "o1", "")});
  // The folder's version is the newest shipped one.
  const History clean = of({row("m2", kShipped, "o3", "o2", true), row("m1", kShipped, "o2", "o1"),
                            row("m0", kShipped, "o1", "")});
  // A save that put back content a newer version holds.
  const History back = of({row("s2", kSaved, "o1", "o2", true), row("s1", kSaved, "o2", "o1"), row("m0", kShipped, "o3", "")});
  // The unsaved row replaced o3, which s1 holds, yet it is set beside m1 in row 4: unsaved work is
  // measured against what is shipped, and m2 is passed over as deleted. When the folder already is
  // the newest ship, that would compare it with itself, so the version it replaced is taken.
  const struct {
    const char* name;
    const History& history;
    // Empty pins the row that is in the folder, row 0 in these histories. An id that is not listed
    // pins nothing.
    std::string opened_on;
    // A choice overrides the rule for the row beside. Choosing the pinned row itself, or index 9
    // in a history of 6, leaves that place empty and does not fall back to the rule.
    std::optional<std::size_t> chosen;
    // In `back`, s1 replaced o1, which the newer s2 in row 0 holds again, so the search must cover
    // the rows above as well as those below.
    Shown shown;
  } cases[] = {
      {"unsaved: beside the newest shipped that is not deleted", mixed, "", {}, {.beside = 4, .pinned = 0}},
      {"the folder is the newest ship: the one it replaced", clean, "", {}, {.beside = 1, .pinned = 0}},
      {"opened on a version: the one it replaced", mixed, "s1", {}, {.beside = 4, .pinned = 1}},
      {"added in it: nothing beside", mixed, "m0", {}, {.beside = {}, .pinned = 5}},
      {"replaced content found among newer rows", back, "s1", {}, {.beside = 0, .pinned = 1}},
      {"a version the history does not list", mixed, "zz", {}, {}},
      {"a chosen row stands beside", mixed, "", 2, {.beside = 2, .pinned = 0}},
      {"the chosen row is the pinned one", mixed, "", 0, {.beside = {}, .pinned = 0}},
      {"a chosen row past the end", mixed, "", 9, {.beside = {}, .pinned = 0}},
      {"a chosen row without a pinned one", mixed, "zz", 3, {.beside = 3, .pinned = {}}},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(shown(each.history, each.opened_on, each.chosen), each.shown) << each.name;
  }
}

// The rows shown are given by hand, so these cases do not lean on the rules tested above. This
// history has no deleted row: m1 is row 3 and m0 is row 4.
TEST(ShownVersions, TheNamesComparedAsLines) {
  const History mixed = of({row("", kUnsaved, "o4", "o3", true), row("s1", kSaved, "o3", "o2"),
                            row("t1", kTheirs, "o5", "o2"), row("m1", kShipped, "o2", "o1"),
                            row("m0", kShipped, "o1", "")});
  const struct {
    const char* name;
    std::string opened_on;
    Shown shown;
    // Here a saved version alone has no pair of names, while a version that added the file still
    // has one, as it needs no earlier version to compare with.
    bool on_ossel;
    // Two kinds of nothing: no Names at all means that no lines are compared, while Names with an
    // empty first part means the file is new and is compared with nothing. An empty string is
    // neither of these: it names the file in the folder.
    std::optional<Names> names;
  } cases[] = {
      {"beside: its id against the pinned name", "", {.beside = 3, .pinned = 0}, false, Names{"m1", ""}},
      {"beside the unsaved row: the folder's file", "s1", {.beside = 0, .pinned = 1}, false, Names{"", "s1"}},
      {"unsaved alone: against HEAD", "", {.pinned = 0}, false, Names{"HEAD", ""}},
      {"saved alone: against the version before it", "s1", {.pinned = 1}, false, Names{"s1^", "s1"}},
      {"shipped alone", "m1", {.pinned = 3}, false, Names{"m1^", "m1"}},
      {"theirs alone: nothing", "t1", {.pinned = 2}, false, std::nullopt},
      {"hosted: nothing without a row beside", "s1", {.pinned = 1}, true, std::nullopt},
      {"added in it: compared with nothing", "m0", {.pinned = 4}, true, Names{std::nullopt, "m0"}},
      {"no pinned version", "zz", {}, false, std::nullopt},
  };
  for (const auto& each : cases) {
    // In git's notation s1^ is the parent of s1, so a version shown alone is compared with the
    // state just before it.
    EXPECT_EQ(compare_names(mixed, each.opened_on, each.shown, each.on_ossel), each.names) << each.name;
  }
}

TEST(VersionWords, TitlesAndLabelsByKind) {
  // Two hours after the time that row() gives, in milliseconds where `when` is in seconds:
  // (1,000,000 + 7,200) * 1000.
  const std::int64_t now = (1'000'000 + 2 * 3600) * 1000ll;
  const struct {
    Version version;
    // The unsaved row carries the title "t-" from its empty id, but its fixed wording must win
    // over that.
    const char* title;
    // Your own save names no author, a teammate's version does, and a deletion is put in front of
    // the usual words.
    const char* label;
  } cases[] = {
      {row("", kUnsaved, "o", "", true), "In your folder", "Not saved"},
      {row("s", kSaved, "o", ""), "t-s", "Saved 2 hours ago"},
      {row("t", kTheirs, "o", ""), "t-t", "Bea · not shipped · 2 hours ago"},
      {row("m", kShipped, "o", ""), "t-m", "Bea · shipped 2 hours ago"},
      {row("d", kShipped, "", "o", false, true), "t-d", "Deleted · Bea · shipped 2 hours ago"},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(version_title(each.version), each.title);
    EXPECT_EQ(version_label(each.version, now), each.label);
  }
}

TEST(PreviewKinds, ByTheLowerCasedExtension) {
  // What counts is the part after the last dot of the file's own name. A name that starts with its
  // only dot has no extension, nor does a dot in a folder's name lend one, so .png and
  // dir.png/readme get no preview, while a.tar.png is a picture.
  const struct {
    const char* path;
    std::optional<PreviewKind> kind;
  } cases[] = {
      {"art/logo.PNG", PreviewKind::Picture}, {"a/b.svg", PreviewKind::Picture},  {"ship.glb", PreviewKind::Model},
      {"place.rbxlx", PreviewKind::Model},    {"hit.Ogg", PreviewKind::Sound},     {"Hero.uasset", PreviewKind::Thumbnail},
      {"x.blend", PreviewKind::Thumbnail},    {"Main.umap", PreviewKind::Level},   {"notes.txt", std::nullopt},
      {"level.tscn", std::nullopt},           {".png", std::nullopt},              {"png", std::nullopt},
      {"dir.png/readme", std::nullopt},       {"a.tar.png", PreviewKind::Picture}, {"", std::nullopt},
  };
  for (const auto& each : cases) EXPECT_EQ(preview_kind(each.path), each.kind) << each.path;
}

TEST(PreviewSources, OnlyMarkedScenesTakeTheirComparison) {
  const Source other = source_at("abc", "ship.glb");
  // The flag picks the kind of mark: true gives OtherSide, while false records the id of the
  // version compared with.
  EXPECT_EQ(against(source_at("", "ship.glb"), other, true).against, Source::Against::OtherSide);
  EXPECT_EQ(against(source_at("", "ship.glb"), other, false).compared_with, "abc");
  // A picture comes back unchanged. A mark would make it a different source, and a preview stored
  // under the plain one would no longer be found.
  EXPECT_EQ(against(source_at("", "logo.png"), other, true), source_at("", "logo.png"));
  EXPECT_EQ(against_clash(source_at(":2", "place.rbxl")).against, Source::Against::Clash);
  // A scene kept as text has no preview kind and so gets no mark, even in a clash.
  EXPECT_EQ(against_clash(source_at(":2", "level.tscn")).against, Source::Against::Nothing);
  // plain() undoes the mark completely: the result equals a source that never had one.
  EXPECT_EQ(plain(against_clash(source_at(":2", "place.rbxl"))), source_at(":2", "place.rbxl"));
}

}  // namespace
}  // namespace tarnel::app::views::files
