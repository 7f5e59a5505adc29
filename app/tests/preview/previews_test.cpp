// The preview cache: its lanes and batches, what it drops and when, the
// downloads it may make, and the content it shares. A shelf of versions
// stands in for the core where the rules are the cache's own; a real
// repository and the real reader processes show the whole way.
#include "app/preview/previews.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <deque>
#include <map>

#include "support/git_sandbox.h"
#include "support/scratch_folder.h"

namespace tarnel::app::preview {
namespace {

using verbs::versions::Content;
namespace where = verbs::versions::where;

// content is what the shelf answers when asked where something lies, bytes what it returns when
// read. The two need not agree: a test can claim a huge size with no bytes behind it.
struct Stored {
  Content content;
  std::string bytes;
};

// Versions by (version, path); content that lies elsewhere until downloaded.
struct Versions {
  // Looked up before elsewhere, so a version in both maps counts as present. A download moves an
  // entry from the second map to this one.
  std::map<std::pair<std::string, std::string>, Stored> here;
  std::map<std::pair<std::string, std::string>, Stored> elsewhere;
  // Paths in the order they were asked for, noted even when there was nothing to fetch.
  std::vector<std::string> downloads;
  std::filesystem::path folder = "/game";
  // Makes the fixture's open_shelf fail, as for a folder that is not a game.
  bool broken = false;

  // The key serves both as the object's name and as the content's key. Braced initialisers run
  // from left to right, so bytes.size() is taken before the string is moved away.
  void put(std::string version, std::string path, std::string key, std::string bytes) {
    here[{version, path}] = Stored{Content{where::Object{key}, key, bytes.size()}, std::move(bytes)};
  }
  // The size is known while the content is missing, which lets the cache weigh it against a limit
  // before downloading. The bytes are filler of that length, made here already.
  void put_elsewhere(std::string version, std::string path, std::string key, std::uint64_t size) {
    elsewhere[{version, path}] = Stored{Content{where::Missing{}, key, size}, std::string(size, 'x')};
  }
};

// Keeps only a reference, so the cache may open shelves as often as it likes and they all see the
// same versions and downloads. The Versions must outlive every shelf.
class ShelfOf final : public Shelf {
 public:
  explicit ShelfOf(Versions& versions) : versions_(versions) {}
  TarnelResult<std::optional<Content>> locate(std::string_view version, std::string_view path) override {
    auto key = std::pair(std::string(version), std::string(path));
    if (auto found = versions_.here.find(key); found != versions_.here.end()) return found->second.content;
    if (auto found = versions_.elsewhere.find(key); found != versions_.elsewhere.end()) return found->second.content;
    // Not found is an empty answer and not an error; the cache turns the two into different looks,
    // Gone and Failed.
    return std::nullopt;
  }
  // Notes the request first, then moves the entry over with its place changed from Missing to
  // Object. If there is nothing to fetch, it answers as locate() does.
  TarnelResult<std::optional<Content>> download(std::string_view version, std::string_view path) override {
    auto key = std::pair(std::string(version), std::string(path));
    versions_.downloads.emplace_back(path);
    auto found = versions_.elsewhere.find(key);
    if (found == versions_.elsewhere.end()) return locate(version, path);
    // Copied because the entry is erased below, which would leave found pointing at nothing.
    auto stored = found->second;
    stored.content.place = where::Object{stored.content.key};
    versions_.here[key] = stored;
    versions_.elsewhere.erase(found);
    return stored.content;
  }
  // Finds bytes by key alone, so of several entries with one key the first in map order answers.
  // Content still elsewhere is not searched and gives an error.
  TarnelResult<std::string> read(const Content& content) override {
    for (const auto& [key, stored] : versions_.here) {
      if (stored.content.key == content.key) return stored.bytes;
    }
    return std::unexpected(TarnelError("gone"));
  }
  const std::filesystem::path& folder() const override { return versions_.folder; }

 private:
  Versions& versions_;
};

// Runs a cache on hand-driven jobs, so a test decides when a batch runs and when its results
// arrive. The hooks record paths, marks, released images and redraws for the tests to compare.
class Cache : public ::testing::Test {
 protected:
  Cache() : previews("/game", setup()) {}

  // The hooks capture the fixture, so a cache built from this must not outlive it. One test calls
  // it again for a second cache with another executor.
  PreviewsSetup setup() {
    PreviewsSetup made;
    made.executor = &jobs;
    // Ignores the folder it is given, so after a turn to another folder the same versions are
    // found there.
    made.open_shelf = [this](const std::filesystem::path&) -> TarnelResult<std::unique_ptr<Shelf>> {
      if (versions.broken) return std::unexpected(TarnelError("not a game"));
      return std::make_unique<ShelfOf>(versions);
    };
    // A picture as wide as the file has bytes, so that each result shows
    // which content it came from.
    made.make = [this](Size, std::string_view path, std::span<const std::uint8_t> bytes, std::uint32_t pixels,
                       const Fetch&, const marks::Marks* marks) -> Look {
      // Paths and marks are added together, so equal positions in the two lists belong to the same
      // call. The marks are copied because the pointer is only lent for the call.
      made_paths.emplace_back(path);
      given_marks.push_back(marks ? std::optional(*marks) : std::nullopt);
      return look::Picture{static_cast<std::uint32_t>(bytes.size()), pixels, into_image(1, 1, {1, 2, 3, 4})};
    };
    made.changed = [this] { ++redraws; };
    made.release = [this](const SharedImage& image) { released.push_back(image); };
    return made;
  }

  // Gives 0 both for no preview and for a look that is not a picture, so files whose width is
  // checked need at least one byte.
  static std::uint32_t width(const std::optional<Preview>& preview) {
    if (!preview) return 0;
    const auto* picture = std::get_if<look::Picture>(&preview->look);
    return picture ? picture->width : 0;
  }

  ui::ManualExecutor jobs;
  Versions versions;
  std::vector<std::string> made_paths;
  std::vector<std::optional<marks::Marks>> given_marks;
  std::vector<SharedImage> released;
  int redraws = 0;
  // Declared last so that the members its hooks use are built before it and destroyed after it.
  // Moving it up would let it call into members that are already gone.
  Previews previews;
};

// The empty version stands for the working file.
const Source kTree = Source::at("", "art/tree.png");

TEST_F(Cache, AskingTwiceBeforeTheResultQueuesOneRequest) {
  versions.put("", "art/tree.png", "t1", "12345");
  // The first call returns nothing and queues the work; the second finds it pending and adds no
  // job. After settling, a width of 5 is the length of "12345".
  EXPECT_FALSE(previews.of(kTree, Size::Small, kRowLimit));
  EXPECT_FALSE(previews.of(kTree, Size::Small, kRowLimit));
  EXPECT_TRUE(previews.pending(kTree, Size::Small));
  EXPECT_EQ(jobs.jobs(), 1u);
  jobs.settle();
  EXPECT_EQ(made_paths.size(), 1u);
  EXPECT_FALSE(previews.pending(kTree, Size::Small));
  EXPECT_EQ(width(previews.of(kTree, Size::Small, kRowLimit)), 5u);
  EXPECT_EQ(jobs.jobs(), 0u) << "made in this generation";
  EXPECT_GE(redraws, 1);
}

TEST_F(Cache, EachLaneRunsOneBatchAndWhatWaitsGoesInTheNext) {
  versions.put("", "a.png", "a", "a");
  versions.put("", "b.png", "b", "bb");
  versions.put("", "c.png", "c", "ccc");
  // The small lane's batch is taken up with a alone, so c, asked for while it is under way, has to
  // wait although it is the same size.
  previews.of(Source::at("", "a.png"), Size::Small, kRowLimit);
  previews.of(Source::at("", "b.png"), Size::Large, kPaneLimit);
  EXPECT_EQ(jobs.jobs(), 2u) << "one batch per lane";
  previews.of(Source::at("", "c.png"), Size::Small, kRowLimit);
  EXPECT_EQ(jobs.jobs(), 2u) << "the small lane is busy";
  ASSERT_TRUE(jobs.run_job());  // the small batch: a only
  EXPECT_EQ(made_paths, (std::vector<std::string>{"a.png"}));
  // Only the large batch is left. The small one has made its picture, but its lane stays busy
  // until its posted end has run.
  EXPECT_EQ(jobs.jobs(), 1u);
  jobs.run_posted();  // the small batch's end starts the lane's next one
  // The large lane's batch and the small lane's next one, which holds c.
  EXPECT_EQ(jobs.jobs(), 2u);
  jobs.settle();
  EXPECT_EQ(made_paths.size(), 3u);
  EXPECT_EQ(width(previews.of(Source::at("", "c.png"), Size::Small, kRowLimit)), 3u);
  EXPECT_EQ(pixels(Size::Large), 1280u);
}

TEST_F(Cache, FixedVersionsSurviveLooksAndTheWorkingFileIsMadeAgain) {
  // A full hash of forty digits names content that cannot change, and so does its parent written
  // with ^. The working file and the stages of a merge can change at any time.
  const std::string commit(40, 'c');
  const Source old = Source::at(commit + "^", "w.rbxl");
  const Source now = Source::at("", "w.rbxl");
  // In git's index stage 1 is the common base, 2 is ours and 3 is theirs. The clash is shown from
  // stage 2, and all three are put on the shelf below.
  const Source clash = Source::at(":2", "w.rbxl").compared(against::Clash{});
  versions.put(commit + "^", "w.rbxl", "old", "o");
  versions.put("", "w.rbxl", "now", "nn");
  versions.put(":1", "w.rbxl", "base", "b");
  versions.put(":2", "w.rbxl", "mine", "m");
  versions.put(":3", "w.rbxl", "theirs", "t");
  for (const auto& source : {old, now, clash}) previews.of(source, Size::Small, kRowLimit);
  jobs.settle();
  // From here on the list shows only what is drawn again.
  made_paths.clear();
  for (int look = 0; look < 3; ++look) {
    previews.looked(true);
    // A look does not empty the cache: the earlier preview is still returned at once, while the
    // sources that may have changed are queued for another check.
    for (const auto& source : {old, now, clash}) EXPECT_TRUE(previews.of(source, Size::Small, kRowLimit));
    EXPECT_TRUE(previews.pending(now, Size::Small));
    EXPECT_TRUE(previews.pending(clash, Size::Small));
    EXPECT_FALSE(previews.pending(old, Size::Small));
    jobs.settle();
  }
  // Equal content is not drawn again, however often it is asked for.
  EXPECT_TRUE(made_paths.empty());
}

TEST_F(Cache, AnEntryNotAskedForGoesAtTheThirdLookWithItsImage) {
  versions.put("", "art/tree.png", "t1", "12345");
  previews.of(kTree, Size::Small, kRowLimit);
  jobs.settle();
  // Kept so that the release can be matched to this very image.
  const auto image = image_of(previews.known(kTree, Size::Small)->look);
  previews.looked(true);
  previews.looked(true);
  // known() only looks, whereas of() would count as asking and keep the entry alive. Two looks
  // without a request are survived; the third drops the entry and releases its image once.
  EXPECT_TRUE(previews.known(kTree, Size::Small));
  EXPECT_TRUE(released.empty());
  previews.looked(true);
  EXPECT_FALSE(previews.known(kTree, Size::Small));
  EXPECT_EQ(released, (std::vector<SharedImage>{image}));
  // Made again when asked for after that.
  previews.of(kTree, Size::Small, kRowLimit);
  jobs.settle();
  // Drawn a second time although the content is the same, so nothing of the dropped entry was kept
  // for sharing.
  EXPECT_EQ(made_paths.size(), 2u);
}

TEST_F(Cache, TurningToAnotherFolderDropsTheRunningBatchsWork) {
  versions.put("", "a.png", "a", "a");
  versions.put("", "b.png", "b", "bb");
  previews.of(Source::at("", "a.png"), Size::Small, kRowLimit);
  previews.of(Source::at("", "b.png"), Size::Small, kRowLimit);
  previews.turn_to("/other");
  // b is asked for again because the turn cancelled both earlier requests. This one belongs to the
  // new folder and waits for the lane to come free.
  previews.of(Source::at("", "b.png"), Size::Small, kRowLimit);
  EXPECT_EQ(jobs.jobs(), 1u) << "the lane still runs its old batch";
  ASSERT_TRUE(jobs.run_job());
  EXPECT_TRUE(made_paths.empty()) << "its requests were cancelled";
  EXPECT_FALSE(previews.known(Source::at("", "a.png"), Size::Small));
  // Ends the old batch, which frees the lane, then runs the new one, which holds only b.
  jobs.settle();
  EXPECT_EQ(made_paths, (std::vector<std::string>{"b.png"}));
  EXPECT_EQ(width(previews.of(Source::at("", "b.png"), Size::Small, kRowLimit)), 2u);
}

// Holds what the batches post until the test lets it through.
struct HeldExecutor final : ui::Executor {
  // Calling a kept job does its work and returns a second function, the batch's end. The test can
  // hold that back, apart from the steps posted meanwhile.
  void background(std::function<ui::Apply()> job) override { jobs.push_back(std::move(job)); }
  void post(std::function<void()> step) override { posted.push_back(std::move(step)); }
  // Takes each step off the queue before running it, because a step may post more; those run in
  // the same loop.
  void run_posted() {
    while (!posted.empty()) {
      auto step = std::move(posted.front());
      posted.pop_front();
      step();
    }
  }
  std::deque<std::function<ui::Apply()>> jobs;
  std::deque<std::function<void()>> posted;
};

TEST_F(Cache, AResultMadeForTheFolderBeforeATurnIsDropped) {
  versions.put("", "a.png", "a", "a");
  HeldExecutor held;
  PreviewsSetup setup = this->setup();
  setup.executor = &held;
  // A second cache beside the fixture's own, sharing its versions and records. It is declared
  // after held, so it is destroyed first, while its executor still exists.
  Previews cache("/game", std::move(setup));
  const Source a = Source::at("", "a.png");
  cache.of(a, Size::Small, kRowLimit);
  ASSERT_EQ(held.jobs.size(), 1u);
  // Moved out and popped before it is called, so that a job queued later stands at the front by
  // itself.
  auto first = std::move(held.jobs.front());
  held.jobs.pop_front();
  auto ended = first();  // made and sent, not yet applied
  // The same folder again, and still a fresh start: results are told apart by when they were asked
  // for, not by the folder's name.
  cache.turn_to("/game");
  cache.of(a, Size::Small, kRowLimit);
  // Delivers the old result while the new request for the same path is waiting. It must neither
  // fill the entry nor clear the pending mark.
  held.run_posted();
  EXPECT_FALSE(cache.known(a, Size::Small)) << "the old epoch's result";
  EXPECT_TRUE(cache.pending(a, Size::Small));
  // Only now is the lane free. Until the old batch's end has been applied, the new request stays
  // queued behind it.
  ended();
  held.run_posted();
  ASSERT_EQ(held.jobs.size(), 1u) << "the lane's next batch, for the new epoch";
  // The first call makes the picture and the second applies the batch's end.
  held.jobs.front()()();
  held.run_posted();
  EXPECT_TRUE(cache.known(a, Size::Small));
  // Once for the dropped result and once for the kept one, so the new epoch does not reuse content
  // made in the old.
  EXPECT_EQ(made_paths.size(), 2u);
}

TEST_F(Cache, ForgettingCancelsWhatIsBeingMade) {
  versions.put("", "art/tree.png", "t1", "12345");
  previews.of(kTree, Size::Small, kRowLimit);
  // Path and size must both match. With the other size nothing is cancelled.
  previews.forget("art/tree.png", Size::Large);
  EXPECT_TRUE(previews.pending(kTree, Size::Small)) << "another size stays";
  const int before = redraws;
  previews.forget("art/tree.png", Size::Small);
  // Forgetting asks for a redraw by itself, without waiting for a job.
  EXPECT_GT(redraws, before);
  EXPECT_FALSE(previews.pending(kTree, Size::Small));
  // The batch was queued before the cancellation and still runs, but skips its only request.
  jobs.settle();
  EXPECT_TRUE(made_paths.empty());
  EXPECT_FALSE(previews.known(kTree, Size::Small));
}

TEST_F(Cache, ContentElsewhereIsDownloadedOnlyWithinTheLimit) {
  const Source big = Source::at("", "big.png"), small = Source::at("", "small.png");
  // 10 MiB is over the row limit and 1000 bytes is under it, so asking for both downloads only the
  // small one.
  versions.put_elsewhere("", "big.png", "big", 10485760);
  versions.put_elsewhere("", "small.png", "small", 1000);
  previews.of(big, Size::Small, kRowLimit);
  previews.of(small, Size::Small, kRowLimit);
  jobs.settle();
  const auto* shown = previews.known(big, Size::Small);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(std::holds_alternative<look::NotFetched>(shown->look));
  // The entry reports the size it would have to fetch. Its key stays empty, as there is no content
  // yet to share.
  EXPECT_EQ(shown->bytes, 10485760u);
  EXPECT_TRUE(shown->key.empty());
  EXPECT_EQ(width(previews.of(small, Size::Small, kRowLimit)), 1000u);
  EXPECT_EQ(versions.downloads, (std::vector<std::string>{"small.png"}));
  // Asked for by the person, it comes regardless of its size.
  previews.fetch(big, Size::Small);
  jobs.settle();
  EXPECT_EQ(width(previews.of(big, Size::Small, kRowLimit)), 10485760u);
}

TEST_F(Cache, ADownloadMarksEveryNotFetchedEntryStale) {
  const Source a = Source::at("", "a.png"), b = Source::at("", "b.png");
  versions.put_elsewhere("", "a.png", "same-object", 100);
  versions.put_elsewhere("", "b.png", "b", 100);
  // The flag says whether downloads are allowed. With false, even files of 100 bytes, well within
  // the limit, end as NotFetched.
  previews.looked(false);
  previews.of(a, Size::Small, kRowLimit);
  previews.of(b, Size::Small, kRowLimit);
  jobs.settle();
  EXPECT_TRUE(versions.downloads.empty()) << "nothing is downloaded while fetching is not allowed";
  EXPECT_TRUE(std::holds_alternative<look::NotFetched>(previews.known(a, Size::Small)->look));
  previews.looked(true);
  // Fetches only a, yet the download also marks b, whose entry says NotFetched, for another try.
  previews.fetch(a, Size::Small);
  jobs.settle();
  // b is asked for again without a look in between, and made because it is stale.
  previews.of(b, Size::Small, kRowLimit);
  EXPECT_TRUE(previews.pending(b, Size::Small));
}

TEST_F(Cache, EqualContentIsSharedButTheFoldersFilesAreNot) {
  versions.put("", "one.png", "blob", "1234");
  versions.put("", "two.png", "blob", "1234");
  // put() is not used here, so that the key can differ from the object's name. Both files carry
  // the same key with the folder- prefix, as two different working files might.
  versions.here[{"", "w1.png"}] = Stored{Content{where::Object{"f"}, "folder-4-1", 4}, "abcd"};
  versions.here[{"", "w2.png"}] = Stored{Content{where::Object{"f"}, "folder-4-1", 4}, "abcd"};
  for (std::string path : {"one.png", "two.png", "w1.png", "w2.png"}) {
    previews.of(Source::at("", path), Size::Small, kRowLimit);
  }
  jobs.settle();
  // two.png takes the picture made for one.png because they share the key blob. For the folder's
  // files the cache adds the path to the key, so w1 and w2 stay apart despite equal keys.
  EXPECT_EQ(made_paths, (std::vector<std::string>{"one.png", "w1.png", "w2.png"}));
  EXPECT_EQ(previews.known(Source::at("", "two.png"), Size::Small)->key, "blob");
  EXPECT_EQ(previews.known(Source::at("", "w2.png"), Size::Small)->key, "folder-4-1:w2.png");
}

TEST_F(Cache, WhatCannotBeFoundOrOpenedBecomesALook) {
  versions.put("", "notes.txt", "n", "text");
  previews.of(Source::at("", "gone.png"), Size::Small, kRowLimit);
  previews.of(Source::at("", "notes.txt"), Size::Small, kRowLimit);
  jobs.settle();
  EXPECT_TRUE(std::holds_alternative<look::Gone>(previews.known(Source::at("", "gone.png"), Size::Small)->look));
  const auto* no_kind = previews.known(Source::at("", "notes.txt"), Size::Small);
  // The file is found, so its size is reported, but its kind has no reader and the make hook is
  // not called.
  EXPECT_TRUE(std::holds_alternative<look::Failed>(no_kind->look));
  EXPECT_EQ(no_kind->bytes, 4u);
  EXPECT_TRUE(made_paths.empty());

  // After the look the entry is checked again, and the shelf that cannot be opened turns Gone into
  // Failed. No size is known then, so it is 0.
  versions.broken = true;
  previews.looked(true);
  previews.of(Source::at("", "gone.png"), Size::Small, kRowLimit);
  jobs.settle();
  const auto* failed = previews.known(Source::at("", "gone.png"), Size::Small);
  EXPECT_TRUE(std::holds_alternative<look::Failed>(failed->look));
  EXPECT_EQ(failed->bytes, 0u);
}

TEST_F(Cache, ComparedSidesAreKeyedByEveryVersionUnlessOneIsTooLarge) {
  const Source newer = Source::at("v2", "w.rbxl").compared(against::Older{"v1"});
  const Source older = Source::at("v1", "w.rbxl").compared(against::Newer{"v2"});
  versions.put("v1", "w.rbxl", "k1", "1");
  versions.put("v2", "w.rbxl", "k2", "22");
  previews.of(newer, Size::Large, kPaneLimit);
  previews.of(older, Size::Large, kPaneLimit);
  const Source huge = Source::at("v3", "w.rbxl").compared(against::Older{"v4"});
  versions.put("v3", "w.rbxl", "k3", "3");
  // One byte over the limit for comparing, claimed in the content only; the stored bytes are
  // empty, so the test needs no large file.
  versions.here[{"v4", "w.rbxl"}] = Stored{Content{where::Object{"k4"}, "k4", kLargestCompared + 1}, ""};
  previews.of(huge, Size::Large, kPaneLimit);
  jobs.settle();
  // The older version's key comes first from either side, and the leading word says which side is
  // drawn. Both pictures depend on both contents, so a change in either one gives new keys.
  EXPECT_EQ(previews.known(newer, Size::Large)->key, "second|k1|k2");
  EXPECT_EQ(previews.known(older, Size::Large)->key, "first|k1|k2");
  // With the other side too large, the comparison is given up and the plain content's key is used,
  // as for a preview with nothing to compare.
  EXPECT_EQ(previews.known(huge, Size::Large)->key, "k3");
}

TEST_F(Cache, EachComparedSideIsDrawnWithItsOwnMarks) {
  // Node a is in both versions, b only in the older and c only in the newer. The older scene does
  // not list b, and it is expected among the marks all the same.
  const std::string older =
      R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"name":"a"},{"name":"b"}]})";
  const std::string newer =
      R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1]}],"nodes":[{"name":"a"},{"name":"c"}]})";
  versions.put("v1", "w.gltf", "k1", older);
  versions.put("v2", "w.gltf", "k2", newer);
  previews.of(Source::at("v1", "w.gltf").compared(against::Newer{"v2"}), Size::Large, kPaneLimit);
  previews.of(Source::at("v2", "w.gltf").compared(against::Older{"v1"}), Size::Large, kPaneLimit);
  previews.of(Source::at("v2", "w.gltf"), Size::Large, kPaneLimit);
  jobs.settle();
  // Three calls in the order asked. The last has the same content as the second but no comparison,
  // so its key differs and it is drawn for itself.
  ASSERT_EQ(given_marks.size(), 3u);
  ASSERT_TRUE(given_marks[0] && given_marks[1]);
  EXPECT_FALSE(given_marks[2]) << "a plain preview has no marks";
  std::vector<marks::Mark> older_marks, newer_marks;
  for (const auto& row : given_marks[0]->rows) older_marks.push_back(row.mark);
  for (const auto& row : given_marks[1]->rows) newer_marks.push_back(row.mark);
  // Exactly one row per side: the older shows what went, the newer what came, and the unchanged
  // node a has no row in either.
  EXPECT_EQ(older_marks, (std::vector<marks::Mark>{marks::Mark::Removed}));
  EXPECT_EQ(newer_marks, (std::vector<marks::Mark>{marks::Mark::Added}));
}

TEST_F(Cache, NothingIsMadeWithoutAFolder) {
  versions.put("", "art/tree.png", "t1", "12345");
  // With no folder a request is dropped, not kept for later: there is no job and nothing pending.
  previews.turn_to(std::nullopt);
  EXPECT_FALSE(previews.of(kTree, Size::Small, kRowLimit));
  EXPECT_EQ(jobs.jobs(), 0u);
  EXPECT_FALSE(previews.pending(kTree, Size::Small));
}

// Files beside a model come from inside the game only.
TEST(ReadBeside, RefusesWhatLiesAboveOrOutsideTheGame) {
  testing::ScratchFolder game, outside;
  game.write("top.bin", "top");
  game.write("models/near.bin", "near");
  outside.write("secret.bin", "secret");
  // The link's own path lies inside the game, but what it points to does not.
  std::filesystem::create_symlink(outside / "secret.bin", game / "models/link.bin");
  Versions versions;
  versions.folder = game.path();
  for (std::string path : {"top.bin", "models/near.bin", "models/link.bin"}) {
    // The shelf knows the link as well, so its refusal has to come from where it leads and not
    // from a missing entry. The shelf's text differs from the text on disk, which shows which of
    // the two was read.
    versions.here[{"", path}] = Stored{Content{where::File{game / path}, "folder-" + path, 4}, "bytes of " + path};
  }
  ShelfOf shelf(versions);
  struct Case {
    std::string path, reference;
    std::optional<std::string> read;
  };
  // References are resolved from the model's own folder: "./../top.bin" beside models/m.gltf is
  // top.bin, while "../top.bin" beside a model at the top leaves the game. Backslashes count as
  // separators, and paths from a root or a drive are refused even if the file name exists.
  const std::vector<Case> cases = {
      {"models/m.gltf", "near.bin", "bytes of models/near.bin"},
      {"models/m.gltf", "./../top.bin", "bytes of top.bin"},
      {"models/m.gltf", "..\\models\\near.bin", "bytes of models/near.bin"},
      {"m.gltf", "../top.bin", std::nullopt},
      {"m.gltf", "/top.bin", std::nullopt},
      {"m.gltf", "\\top.bin", std::nullopt},
      {"m.gltf", "C:/top.bin", std::nullopt},
      {"models/m.gltf", "link.bin", std::nullopt},
      {"models/m.gltf", "..", std::nullopt},
      {"models/m.gltf", "missing.bin", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_beside(shelf, "", c.path, c.reference), c.read) << c.reference;
}

// A real repository read through the core, with real reader processes: a
// file that makes its reader fault fails alone, and the next preview comes.
TEST(CacheInAGame, AFaultingReaderFailsItsPreviewAndTheNextOneStillComes) {
  testing::GitSandbox sandbox;
  const auto repo = sandbox.init("game");
  ASSERT_TRUE(sandbox.scratch().run("sox -n -r 8000 -c 1 -b 16 game/tone.wav synth 0.5 sine 300"));
  sandbox.write(repo, "bad.wav", "crash at once");
  sandbox.commit_all(repo, "Sounds");
  // The command's output ends in a newline; the first forty characters are the hash alone.
  const std::string commit = sandbox.sh(repo, "git rev-parse HEAD").substr(0, 40);
  // Overwrites the committed tone and is not committed itself, so the two versions differ in
  // length and a mix-up between them would show.
  ASSERT_TRUE(sandbox.scratch().run("sox -n -r 8000 -c 1 -b 16 game/tone.wav synth 1.5 sine 300"));

  ui::ManualExecutor jobs;
  PreviewsSetup setup;
  setup.executor = &jobs;
  // The path comes from the build. Both hooks are taken from these readers, so reading and
  // comparing go to the worker processes.
  auto readers = worker_readers(TARNEL_CRASHING_PREVIEW_WORKER);
  setup.make = std::move(readers.make);
  setup.compare = std::move(readers.compare);
  Previews previews(repo, std::move(setup));
  const Source bad = Source::at("", "bad.wav"), now = Source::at("", "tone.wav"), then = Source::at(commit, "tone.wav");
  // The bad file comes first and all three are the same size, so they share a lane: the two sounds
  // are read after the fault.
  for (const auto& source : {bad, now, then}) previews.of(source, Size::Small, kRowLimit);
  jobs.settle();
  EXPECT_TRUE(std::holds_alternative<look::Failed>(previews.known(bad, Size::Small)->look));
  const auto* working = previews.known(now, Size::Small);
  const auto* committed = previews.known(then, Size::Small);
  // Stops here if either is missing, since both pointers are used below.
  ASSERT_TRUE(working && committed);
  ASSERT_TRUE(std::holds_alternative<look::Sound>(working->look));
  ASSERT_TRUE(std::holds_alternative<look::Sound>(committed->look));
  // The working file is a second longer than the committed one.
  EXPECT_DOUBLE_EQ(std::get<look::Sound>(committed->look).seconds, 0.5);
  EXPECT_DOUBLE_EQ(std::get<look::Sound>(working->look).seconds, 1.5);
  // A working file's key starts with folder-, while the committed file's key has forty characters,
  // the length of a git object name in SHA-1.
  EXPECT_TRUE(working->key.starts_with("folder-"));
  EXPECT_EQ(committed->key.size(), 40u);
}

}  // namespace
}  // namespace tarnel::app::preview
