// Bringing teammates' work in: one tree holding both sides' changes, with a
// record for every clash it leaves, also where a side already held clashes.
#include <gtest/gtest.h>

#include "ossel/combine/both_changed.h"
#include "ossel/combine/combining.h"
#include "ossel/combine/redo.h"
#include "ossel/combine/text_sides.h"
#include "tree/merge3.h"

namespace tarnel::ossel::combine {
namespace {

using testing::replaced;

// One side of a combine. The records should describe the clashes inside the tree, and one test
// below leaves them out on purpose.
struct Version3 {
  cas::Hash32 root;
  std::vector<Clash> clashes;
};

class BringBothChanged : public testing::Combining {
 protected:
  // `same_work` is true when mine and theirs are two copies of one person's work, not a folder and
  // main. A failed combine is reported here and yields an empty result, so the caller's own checks
  // still run.
  Combined bring(const Version3& base, const Version3& mine, const Version3& theirs, bool same_work = false) {
    auto result = handle().bring_both_changed(Side{base.root, base.clashes}, Side{mine.root, mine.clashes},
                                              Side{theirs.root, theirs.clashes}, same_work);
    EXPECT_TRUE(result) << result.error();
    return result.value_or(Combined{});
  }
  Version3 version(const std::map<std::string, std::optional<cas::FileSpec>>& files,
                   std::vector<Clash> clashes = {}) {
    // The order matters: a braced list is evaluated left to right, so tree_of reads the records
    // before they are moved out.
    return {tree_of(files, clashes), std::move(clashes)};
  }
  // An empty result means no plain file at the path. A failed read gives the same value but is
  // also reported as a test failure.
  std::optional<cas::FileSpec> file_at(const Combined& c, std::string_view path) {
    auto file = content::file_at(handle(), c.root, path);
    EXPECT_TRUE(file) << file.error();
    return file.value_or(std::nullopt);
  }
  // Gives the clash as marked-up text, or "(nothing)" where its sides have no text form, so a
  // comparison fails readably instead of reading an empty value.
  std::string shown(const Clash& clash) {
    auto text = merge_text_sides(handle(), clash);
    EXPECT_TRUE(text) << text.error();
    return text && *text ? testing::text_of(**text) : "(nothing)";
  }
  // A fresh record: not begun, no draft and no named parts. Tests that need those set them
  // afterwards.
  static Clash record(std::string path, ClashKind kind, Version base, Version mine, Version theirs) {
    return Clash{std::move(path), kind, base, mine, theirs, false, std::nullopt, {}};
  }
};

// Issue 38's team: two sides change a script's different and same lines,
// different nodes of a real Godot scene and a real Unity scene, a picture,
// and a file one side deleted.
TEST_F(BringBothChanged, CombinesWhatCombinesAndLeavesClashesOfEachKind) {
  TARNEL_REQUIRE_SHARED_DATA(data, "engines");
  const std::string tscn = tarnel::testing::read_file_text(data / "godot/2d/dodge_the_creeps/main.tscn");
  const std::string unity = tarnel::testing::read_file_text(
      data / "unity/OldPhysics2D/Assets/Scenes/Colliders/BoxCollider2D_Stacked.unity");
  const std::string gd = "extends Node\n\nvar speed = 10\nvar jump = 4\n\nfunc _ready():\n\tpass\n";
  // Mine changes both lines and theirs only the jump, so the jump line is where the two sides
  // disagree.
  const std::string gd_mine = replaced(replaced(gd, "speed = 10", "speed = 12"), "jump = 4", "jump = 5");
  const std::string gd_theirs = replaced(gd, "jump = 4", "jump = 6");

  const Version3 base = version({{"player.gd", stored("player.gd", gd)},
                                 {"main.tscn", stored("main.tscn", tscn)},
                                 {"stack.unity", stored("stack.unity", unity)},
                                 {"hero.png", stored("hero.png", "png one")},
                                 {"gone.txt", stored("gone.txt", "old\n")},
                                 {"kept.txt", stored("kept.txt", "kept\n")}});
  // gone.txt is left out, which is how mine deletes it. Theirs changes the same file, so neither
  // side can simply win.
  const Version3 mine = version({{"player.gd", stored("player.gd", gd_mine)},
                                 {"main.tscn", stored("main.tscn", replaced(tscn, "wait_time = 0.5", "wait_time = 0.75"))},
                                 {"stack.unity", stored("stack.unity", replaced(unity, "m_Name: Ground\n", "m_Name: G2\n"))},
                                 {"hero.png", stored("hero.png", "png mine")},
                                 {"kept.txt", stored("kept.txt", "kept\n")}});
  const Version3 theirs = version(
      {{"player.gd", stored("player.gd", gd_theirs)},
       {"main.tscn", stored("main.tscn", replaced(tscn, "Vector2(240, 450)", "Vector2(240, 500)"))},
       {"stack.unity", stored("stack.unity", replaced(unity, "m_Name: Spawner6\n", "m_Name: S6\n"))},
       {"hero.png", stored("hero.png", "png theirs")},
       {"gone.txt", stored("gone.txt", "changed\n")},
       {"kept.txt", stored("kept.txt", "kept\n")},
       {"new.txt", stored("new.txt", "new\n")}});

  const Combined c = bring(base, mine, theirs);
  // Each side changed a different value of the scene, and the result must equal the original with
  // both edits and nothing else altered.
  EXPECT_EQ(read(file_at(c, "main.tscn")),
            replaced(replaced(tscn, "wait_time = 0.5", "wait_time = 0.75"), "Vector2(240, 450)", "Vector2(240, 500)"));
  const std::string unity_both = read(file_at(c, "stack.unity"));
  EXPECT_NE(unity_both.find("m_Name: G2\n"), std::string::npos);
  EXPECT_NE(unity_both.find("m_Name: S6\n"), std::string::npos);
  EXPECT_EQ(read(file_at(c, "new.txt")), "new\n");
  EXPECT_EQ(read(file_at(c, "kept.txt")), "kept\n");

  // Records come in path order, so gone.txt, hero.png and player.gd can be checked by index.
  ASSERT_EQ(c.clashes.size(), 3u);
  EXPECT_EQ(c.clashes[0].path, "gone.txt");
  EXPECT_EQ(c.clashes[0].kind, ClashKind::DeletedHere);
  EXPECT_EQ(c.clashes[1].path, "hero.png");
  EXPECT_EQ(c.clashes[1].kind, ClashKind::Uncombinable);
  EXPECT_EQ(c.clashes[2].path, "player.gd");
  EXPECT_EQ(c.clashes[2].kind, ClashKind::SameLines);
  // Git's own three-way merge of the same texts is the yardstick, markers included.
  EXPECT_EQ(shown(c.clashes[2]), git_merge_file(gd, gd_mine, gd_theirs));
  EXPECT_EQ(c.collision, std::nullopt);
  // Every path left in clash holds the clash of its record's versions.
  for (const Clash& clash : c.clashes) {
    // The tree and the records must agree: the entry at each path is rebuilt from its record and
    // compared. Mine is missing for gone.txt, which this side deleted, so it is passed as empty
    // there. Base and theirs are set in all three records.
    EXPECT_EQ(content::entry_at(handle(), c.root, clash.path).value(),
              tree::conflict::merge_values(tree::conflict::EntryValue::file(*clash.base),
                                           clash.mine ? std::optional(tree::conflict::EntryValue::file(*clash.mine))
                                                      : std::nullopt,
                                           tree::conflict::EntryValue::file(*clash.theirs))
                  .value())
        << clash.path;
  }
}

TEST_F(BringBothChanged, EqualRootsTakeOneSideWhole) {
  const cas::FileSpec m = stored("a.txt", "1\nx\n"), t = stored("a.txt", "2\nx\n"), b = stored("a.txt", "x\n");
  const Clash held = record("a.txt", ClashKind::SameLines, b, m, t);
  const Version3 base = version({{"a.txt", b}});
  // The path is not listed as a file: tree_of places the clash there from its record.
  const Version3 clashing = version({}, {held});
  const Version3 changed = version({{"a.txt", m}});

  // Mine and theirs are the same tree, so the clash is passed on whole, and its record must come
  // along or the tree would hold a clash nobody describes.
  const Combined same = bring(base, clashing, clashing);
  EXPECT_EQ(same.root, clashing.root);
  EXPECT_EQ(same.clashes, std::vector<Clash>{held});
  // A side equal to base changed nothing, so the other side's root is returned as it is, whichever
  // side that is.
  EXPECT_EQ(bring(base, changed, base).root, changed.root);
  EXPECT_EQ(bring(base, base, changed).root, changed.root);
}

TEST_F(BringBothChanged, AClashMineKeptOnAnUntouchedPathStaysAsItWas) {
  const cas::FileSpec b = stored("a.txt", "x\n");
  Clash held = record("a.txt", ClashKind::SameLines, b, stored("a.txt", "1\n"), stored("a.txt", "2\n"));
  // A begun mark and a draft are the user's work. A record rebuilt from its versions would lack
  // them and fail the comparison below.
  held.begun = true;
  held.draft = stored("a.txt", "1 and 2\n");
  const Version3 base = version({{"a.txt", b}, {"o.txt", b}});
  const Version3 mine = version({{"o.txt", b}}, {held});
  // Theirs changes only o.txt, so the trees differ and a real combine runs while a.txt stays
  // untouched on their side.
  const Version3 theirs = version({{"a.txt", b}, {"o.txt", stored("o.txt", "other\n")}});
  const Combined c = bring(base, mine, theirs);
  EXPECT_EQ(c.clashes, std::vector<Clash>{held});
  EXPECT_EQ(read(file_at(c, "o.txt")), "other\n");
}

// Main moved on after this folder's clash: main's newer version goes into
// the clash's theirs side, and the user's edits to the clash file carry over.
TEST_F(BringBothChanged, MainChangingAClashedFileAgainRedoesTheClashAndCarriesTheDraft) {
  const std::string v0 = "a\nb\nc\nd\ne\n";
  const cas::FileSpec x1 = stored("f.txt", "a\nX1\nc\nd\ne\n"), x2 = stored("f.txt", "a\nX2\nc\nd\ne\n");
  Clash held = record("f.txt", ClashKind::SameLines, stored("f.txt", v0), stored("f.txt", "a\nMINE\nc\nd\ne\n"), x1);
  held.begun = true;
  // The draft is the clash as first shown, with one edit outside the markers: the last line reads
  // "e edited".
  held.draft = stored("f.txt", "a\n<<<<<<< yours\nMINE\n=======\nX1\n>>>>>>> theirs\nc\nd\ne edited\n");
  // Base holds X1, the version of main the clash already took in, so going from X1 to X2 is what
  // main changed since.
  const Combined c = bring(version({{"f.txt", x1}}), version({}, {held}), version({{"f.txt", x2}}));
  ASSERT_EQ(c.clashes.size(), 1u);
  const Clash& redone = c.clashes[0];
  // The redone clash keeps its first base, v0. Taking X1 as base instead would lose the point
  // where the user's line and main's parted.
  EXPECT_EQ(redone.base, held.base);
  EXPECT_EQ(redone.mine, held.mine);
  EXPECT_EQ(redone.theirs, x2);
  EXPECT_TRUE(redone.begun);
  // Only the theirs part inside the markers moves from X1 to X2. The edited last line lies outside
  // them and is kept.
  EXPECT_EQ(read(redone.draft), "a\n<<<<<<< yours\nMINE\n=======\nX2\n>>>>>>> theirs\nc\nd\ne edited\n");
}

// Two computers on one work: the other copy holds a clash against main and
// this folder changed the same lines differently.
TEST_F(BringBothChanged, AnotherCopysTextClashGetsBothCopiesOnItsYoursSide) {
  const cas::FileSpec b = stored("f.txt", "a\nb\nc\n");
  const cas::FileSpec m = stored("f.txt", "a\nMINE\nc\n");
  // The other copy had COPY against main's MAIN, while this folder has MINE on that same line.
  const Clash theirs_clash =
      record("f.txt", ClashKind::SameLines, b, stored("f.txt", "a\nCOPY\nc\n"), stored("f.txt", "a\nMAIN\nc\n"));
  const Combined c =
      bring(version({{"f.txt", b}}), version({{"f.txt", m}}), version({}, {theirs_clash}), true);
  ASSERT_EQ(c.clashes.size(), 1u);
  // The expected record is the other copy's with begun set. Its draft is copied from the result so
  // this comparison covers all the other fields, and the draft's text is checked after it.
  Clash want = theirs_clash;
  want.begun = true;
  want.draft = c.clashes[0].draft;
  EXPECT_EQ(c.clashes[0], want);
  // The markers are nested: MINE against COPY forms the inner clash, which as a whole is the yours
  // side of the outer clash against MAIN. No version is dropped.
  EXPECT_EQ(read(c.clashes[0].draft),
            "a\n<<<<<<< yours\n<<<<<<< yours\nMINE\n=======\nCOPY\n>>>>>>> theirs\n=======\nMAIN\n>>>>>>> theirs\nc\n");
}

TEST_F(BringBothChanged, AnotherCopysOtherClashBecomesABinaryClashBetweenTheCopies) {
  const cas::FileSpec b = stored("f.txt", "a\nb\nc\n");
  const cas::FileSpec m = stored("f.txt", "a\nMINE\nc\n");
  const cas::FileSpec copy = stored("f.txt", "a\nCOPY\nc\n");
  // The files are the same text as in the test above, and only the record's kind differs, so the
  // kind decides which way is taken.
  const Clash theirs_clash = record("f.txt", ClashKind::Uncombinable, b, copy, stored("f.txt", "a\nMAIN\nc\n"));
  const Combined c =
      bring(version({{"f.txt", b}}), version({{"f.txt", m}}), version({}, {theirs_clash}), true);
  // The new record sets the two copies against each other, with this folder's file as mine and the
  // other copy's as theirs. The extra part marks it as a clash between copies.
  Clash want = record("f.txt", ClashKind::Uncombinable, b, m, copy);
  want.parts = {std::string(kOtherCopyPart)};
  EXPECT_EQ(c.clashes, std::vector<Clash>{want});
}

TEST_F(BringBothChanged, TwoCopiesDraftsOfOneClashAreMerged) {
  const cas::FileSpec b = stored("f.txt", "a\nb\nc\nd\ne\n");
  Clash held = record("f.txt", ClashKind::SameLines, b, stored("f.txt", "a\n1\nc\nd\ne\n"),
                      stored("f.txt", "a\n2\nc\nd\ne\n"));
  // What the clash shows with no edits. Each draft changes a different line of it, the first and
  // the last, so both edits can go into one draft.
  const std::string plain = "a\n<<<<<<< yours\n1\n=======\n2\n>>>>>>> theirs\nc\nd\ne\n";
  Clash mine_clash = held, theirs_clash = held;
  mine_clash.draft = stored("f.txt", replaced(plain, "a\n", "A\n"));
  theirs_clash.draft = stored("f.txt", replaced(plain, "e\n", "E\n"));
  theirs_clash.begun = true;
  const Version3 base = version({{"f.txt", b}});
  const Combined c = bring(base, version({}, {mine_clash}), version({}, {theirs_clash}));
  ASSERT_EQ(c.clashes.size(), 1u);
  EXPECT_EQ(read(c.clashes[0].draft), replaced(replaced(plain, "a\n", "A\n"), "e\n", "E\n"));

  // Where mine's record is what base held, theirs' is the newer.
  const Combined newer = bring(version({}, {mine_clash}), version({}, {mine_clash}), version({}, {theirs_clash}));
  // Here base already holds mine's record, so only theirs changed and its record is taken whole.
  // Mine's "A" is not merged in, unlike above.
  EXPECT_EQ(newer.clashes, std::vector<Clash>{theirs_clash});
}

TEST_F(BringBothChanged, AClashNoSideDescribesGetsARecordFromItsVersions) {
  const cas::FileSpec b = stored("f.txt", "a\nb\nc\n");
  const Clash clashing = record("f.txt", ClashKind::SameLines, b, stored("f.txt", "1\nb\nc\n"), stored("f.txt", "2\nb\nc\n"));
  const Clash combinable = record("g.txt", ClashKind::SameLines, b, stored("g.txt", "A\nb\nc\n"), stored("g.txt", "a\nb\nC\n"));
  const Version3 empty = version({});
  // Built by hand because version() would pass the records along too: the tree holds two clashes
  // and the list beside it is empty.
  const Version3 mine{tree_of({}, std::vector<Clash>{clashing, combinable}), {}};
  const Combined c = bring(empty, mine, empty);
  ASSERT_EQ(c.clashes.size(), 2u);
  EXPECT_EQ(c.clashes[0].kind, ClashKind::SameLines);
  EXPECT_EQ(c.clashes[0].base, b);
  EXPECT_EQ(c.clashes[1].kind, ClashKind::Uncombinable);
  EXPECT_TRUE(c.clashes[1].parts.empty());
}

TEST_F(BringBothChanged, AFileAndAFolderOfOneNameIsACollisionEitherWayRound) {
  const Version3 base = version({});
  const Version3 file = version({{"Art/Hero", stored("Art/Hero", "file\n")}});
  const Version3 folder = version({{"Art/Hero/Face.png", stored("Art/Hero/Face.png", "png")}});
  // The file's path comes first and the path beneath it second, whichever side holds which. That
  // is why one expected pair serves both calls.
  const auto want = std::make_pair(std::string("Art/Hero"), std::string("Art/Hero/Face.png"));
  EXPECT_EQ(bring(base, file, folder).collision, want);
  EXPECT_EQ(bring(base, folder, file).collision, want);
}

TEST_F(BringBothChanged, FilesOverTheLimitAreNeitherFetchedNorReadButClash) {
  // One byte over the limit, the smallest size that must be left alone.
  const std::uint64_t huge = kMaxCombinedLen + 1;
  // Only the descriptions exist and no content was stored, so a combine that tried to read any of
  // the three would fail instead of giving a clash.
  const cas::FileSpec b = never_stored(huge, 1), m = never_stored(huge, 2), t = never_stored(huge, 3);
  const Combined c = bring(version({{"big.txt", b}}), version({{"big.txt", m}}), version({{"big.txt", t}}));
  EXPECT_EQ(c.clashes, std::vector<Clash>{record("big.txt", ClashKind::Uncombinable, b, m, t)});
}

TEST_F(BringBothChanged, ADraftThatIsNotTextIsCarriedOverUnchanged) {
  Clash old = record("f.txt", ClashKind::SameLines, stored("f.txt", "a\n"), stored("f.txt", "1\n"), stored("f.txt", "2\n"));
  // The length is given because the text holds a NUL byte: without it the string would end at
  // "half" and be ordinary text.
  old.draft = stored("f.txt", std::string("half\0done\n", 10));
  Clash next = old;
  next.draft.reset();
  // Theirs has moved on, so a text draft would have to be merged into the new clash. This one
  // cannot be merged as text.
  next.theirs = stored("f.txt", "3\n");
  auto carried = carry_draft(handle(), old, next);
  ASSERT_TRUE(carried) << carried.error();
  // The user's draft comes through byte for byte instead of being dropped or turned into an error.
  EXPECT_EQ(*carried, old.draft);
  old.draft.reset();
  // With no old draft there is nothing to carry, and that is an empty result, not a failure.
  EXPECT_EQ(carry_draft(handle(), old, next).value(), std::nullopt);
}

TEST_F(BringBothChanged, ARecordNamingVersionsNoOneHoldsFailsWithTheRealError) {
  const cas::FileSpec b = stored("f.txt", "a\nb\n");
  // Mine's version in this record has no stored content, so any attempt to read it fails.
  const Clash held = record("f.txt", ClashKind::SameLines, b, never_stored(9), stored("f.txt", "a\nB\n"));
  // Called directly because bring() reports a failure as a test error, and here one is wanted.
  // Theirs changes f.txt as well, so the held clash cannot just be kept and its versions have to
  // be read.
  auto result = handle().bring_both_changed(Side{tree_of({{"f.txt", b}}), {}}, Side{tree_of({}, std::vector{held}), std::vector{held}},
                                            Side{tree_of({{"f.txt", stored("f.txt", "x\nb\n")}}), {}}, false);
  ASSERT_FALSE(result);
  // The general message must not take the place of the cause, or the user would be told only that
  // combining failed.
  EXPECT_EQ(result.error().message().find(kCouldNotCombine), std::string::npos) << result.error();
}

// A teammate's version this computer has never seen comes in a few batches,
// however many blocks its tree has: asked for one block at a time, the
// combine grew with the game instead of with the changes.
TEST_F(BringBothChanged, ATeammatesVersionIsFetchedInBatchesNotBlockByBlock) {
  constexpr int kFiles = 3000;
  constexpr int kBoth = 20;
  const auto path_of = [](int i) { return "assets/" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt"; };
  // Mine may change the first line and theirs the last, with three equal lines between, so a file
  // changed on both sides combines without a clash.
  const auto text = [](int i, bool mine, bool theirs) {
    return std::string(mine ? "mine " : "name ") + std::to_string(i) + "\nkeep\nkeep\nkeep\n" +
           (theirs ? "theirs\n" : "value\n");
  };
  const auto files_where = [&](auto mine, auto theirs) {
    std::map<std::string, platform::Bytes> files;
    for (int i = 0; i < kFiles; ++i) files[path_of(i)] = testing::bytes_of(text(i, mine(i), theirs(i)));
    return files;
  };
  const auto nobody = [](int) { return false; };
  // Theirs changes every 10th file; mine every 10th from the first kBoth of
  // those on, so kBoth files are changed on both sides.
  const auto theirs_changed = [](int i) { return i % 10 == 0; };
  // Mine changes 0, 10, up to 190, which theirs changes too, and 300 more files ending in 5 that
  // theirs leaves alone.
  const auto mine_changed = [](int i) { return i % 10 == 0 ? i < 10 * kBoth : i % 10 == 5; };

  const cas::Hash32 base = computers_.save_on_a(handle(), files_where(nobody, nobody));
  const cas::Hash32 theirs = computers_.save_on_a(handle(), files_where(nobody, theirs_changed), base);
  ASSERT_TRUE(computers_.team.upload(handle(), base));
  ASSERT_TRUE(computers_.team.upload(handle(), theirs));

  Ossel b = computers_.open_on(computers_.team.b);
  const cas::Hash32 base_root = handle().tree_root_of(base).value();
  // The base is brought over before counting starts, so what is measured is the cost of the
  // teammate's changes and not of the whole game.
  ASSERT_TRUE(b.bring_under_one(base_root));
  const cas::Hash32 mine = computers_.save_on_a(b, files_where(mine_changed, nobody), base);
  // Called only for its effect: requests made while setting up must not count towards the limit
  // below.
  computers_.requests();

  auto combined = b.bring_both_changed(Side{base_root, {}}, Side{b.tree_root_of(mine).value(), {}},
                                       Side{handle().tree_root_of(theirs).value(), {}}, false);
  ASSERT_TRUE(combined) << combined.error();
  EXPECT_TRUE(combined->clashes.empty());
  // Theirs changed 300 files, so even one request for each would go far past 12. Raising this
  // number to make a change pass would give up what the test guards.
  EXPECT_LE(computers_.requests().size(), 12u);
  // One file of each sort: 0 and 190 were changed on both sides, being the first and last of
  // those, 200 only by theirs and 5 only by mine.
  for (int i : {0, 10 * (kBoth - 1), 10 * kBoth, 5}) {
    const auto spec = content::file_at(b, combined->root, path_of(i)).value();
    ASSERT_TRUE(spec) << path_of(i);
    const platform::Bytes bytes = content::read_whole(b, *spec).value();
    EXPECT_EQ(testing::text_of(bytes), text(i, mine_changed(i), theirs_changed(i))) << path_of(i);
  }
}

}  // namespace
}  // namespace tarnel::ossel::combine
