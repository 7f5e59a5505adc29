// The reader processes: previews made in them, a memory fault or a kill
// that ends one, and the next preview after it.
#include "app/preview/worker.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iterator>

#include "app/preview/wire.h"
#include "support/scratch_folder.h"

namespace tarnel::app::preview {
namespace {

// The bytes are the characters alone, with no terminating zero, so "x" becomes one byte.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Each test gets its own scratch folder and tone, so a worker one test breaks leaves nothing
// behind for the next. A fatal failure in SetUp, such as sox not being there, skips the test's
// body.
class Workers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.run("sox -n -r 8000 -c 1 -b 16 tone.wav synth 0.5 sine 300"));
    std::ifstream in(folder / "tone.wav", std::ios::binary);
    tone.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Half a second at 8000 samples a second is 4000 samples, and 100 slices are expected of them
  // whether the caller asked for size 192 or 1280. An ASSERT here leaves only this helper; the
  // calling test goes on, so a later std::get on the same look can still throw.
  static void expect_tone(const Look& look) {
    const auto* sound = std::get_if<look::Sound>(&look);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->rate, 8000u);
    EXPECT_DOUBLE_EQ(sound->seconds, 0.5);
    EXPECT_EQ(sound->slices->size(), 100u);
  }

  testing::ScratchFolder folder;
  std::vector<std::uint8_t> tone;
};

TEST_F(Workers, MakeWhatTheReadersMakeInTheWindow) {
  Worker worker(TARNEL_PREVIEW_WORKER);
  const Look here = make_marked("a/tone.wav", tone, 192, {});
  const Look there = worker.make("a/tone.wav", tone, 192, {});
  expect_tone(there);
  // Both sides are dereferenced to compare the slices themselves. The pointers would differ, since
  // one look was made in this process and the other came back from the worker.
  EXPECT_EQ(*std::get<look::Sound>(there).slices, *std::get<look::Sound>(here).slices);
  const pid_t first = worker.pid();
  expect_tone(worker.make("b/tone.wav", tone, 1280, {}));
  EXPECT_EQ(worker.pid(), first) << "one process serves the lane";
}

TEST_F(Workers, AFaultInAReaderFailsThatPreviewOnlyAndTheNextOneComes) {
  Worker worker(TARNEL_CRASHING_PREVIEW_WORKER);
  expect_tone(worker.make("tone.wav", tone, 192, {}));
  const pid_t first = worker.pid();
  // The fault must come back as a value from make, not as an exception or a crash of the test. The
  // different pid afterwards shows that the tone was then read by a new process.
  EXPECT_TRUE(std::holds_alternative<look::Failed>(worker.make("bad.crash", bytes_of("x"), 192, {})));
  expect_tone(worker.make("tone.wav", tone, 192, {}));
  EXPECT_NE(worker.pid(), first);
}

TEST_F(Workers, AKilledWorkerFailsItsPreviewAndIsStartedAgain) {
  Worker worker(TARNEL_PREVIEW_WORKER);
  expect_tone(worker.make("tone.wav", tone, 192, {}));
  // The kill lands between two previews, with no request under way. The next make still answers
  // Failed, so a dead process costs one preview and is not hidden by a silent second try; the make
  // after that succeeds.
  ASSERT_EQ(::kill(worker.pid(), SIGKILL), 0);
  EXPECT_TRUE(std::holds_alternative<look::Failed>(worker.make("tone.wav", tone, 192, {})));
  expect_tone(worker.make("tone.wav", tone, 192, {}));
}

TEST_F(Workers, AWorkerStuckWithoutUsingTimeFailsItsPreviewAndTheNextOneComes) {
  // A short wait for the test; the window waits minutes.
  Worker worker(TARNEL_CRASHING_PREVIEW_WORKER, std::chrono::seconds(2));
  expect_tone(worker.make("tone.wav", tone, 192, {}));
  const pid_t first = worker.pid();
  // The two seconds given to the constructor bound this call, which returns Failed instead of
  // blocking. The changed pid below proves that the stuck process was not used again.
  EXPECT_TRUE(std::holds_alternative<look::Failed>(worker.make("a.stuck", bytes_of("x"), 192, {})));
  expect_tone(worker.make("tone.wav", tone, 192, {}));
  EXPECT_NE(worker.pid(), first);
}

TEST_F(Workers, AProgramThatCannotStartFails) {
  // Nothing creates this path in the scratch folder. The constructor must accept it all the same,
  // because the failure is expected as a look from make.
  Worker worker(folder / "no-such-worker");
  EXPECT_TRUE(std::holds_alternative<look::Failed>(worker.make("tone.wav", tone, 192, {})));
}

TEST_F(Workers, AskTheWindowForFilesBesideTheOneTheyRead) {
  Worker worker(TARNEL_CRASHING_PREVIEW_WORKER);
  std::vector<std::string> asked;
  // The callback runs in the test's process, as it fills a local vector caught by reference; that
  // vector must outlive each make that is given the callback.
  const Fetch fetch = [&asked](std::string_view reference) -> std::optional<std::string> {
    asked.emplace_back(reference);
    if (reference == "missing.bin") return std::nullopt;
    return std::string(100000, 'b');
  };
  auto look = worker.make("m.neighbour", bytes_of("buffers/data.bin"), 192, fetch);
  ASSERT_TRUE(std::holds_alternative<look::Kept>(look));
  // Comparing all 100000 characters catches an answer that was cut short or joined wrongly on its
  // way to the worker and back.
  EXPECT_EQ(std::get<look::Kept>(look).text, std::string(100000, 'b'));
  look = worker.make("m.neighbour", bytes_of("missing.bin"), 192, fetch);
  EXPECT_EQ(std::get<look::Kept>(look).text, "nothing");
  // The exact list shows that each reference was asked for once, unchanged and in order, and that
  // a missing file did not lead to a second request.
  EXPECT_EQ(asked, (std::vector<std::string>{"buffers/data.bin", "missing.bin"}));
}

// Scene versions are read in the worker too: their readers are as exposed
// to broken files as the pictures'.
TEST_F(Workers, CompareSceneVersionsAndSurviveOneThatFaults) {
  const std::string base =
      R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"name":"a"},{"name":"b"}]})";
  std::string newer = base;
  // The 12 is the length of {"name":"b"}, so the whole node is swapped for one with extras. Only
  // that node differs between the versions, which is why a single Changed row is expected below.
  newer.replace(newer.find(R"({"name":"b"})"), 12, R"({"name":"b","extras":{"x":1}})");
  // The span only views the text, so the string must live until compare returns. The temporary
  // made from "{" below lasts to the end of its full expression, which is long enough there but
  // would dangle if the span were kept.
  auto span_of = [](const std::string& text) {
    return std::optional(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  Worker worker(TARNEL_CRASHING_PREVIEW_WORKER);
  const Sides sides = {span_of(base), span_of(newer)};
  auto marks = worker.compare("m.gltf", sides);
  ASSERT_TRUE(marks);
  EXPECT_EQ(marks, compare_sides("m.gltf", sides));
  ASSERT_EQ(marks->second.rows.size(), 1u);
  EXPECT_EQ(marks->second.rows[0].mark, marks::Mark::Changed);
  const std::string crash = "crash";
  EXPECT_FALSE(worker.compare("m.gltf", {span_of(base), span_of(crash)}));
  EXPECT_FALSE(worker.compare("m.gltf", {span_of("{"), span_of(base)})) << "no scene: no marks";
  // An empty result looks the same for a fault and for unreadable text, so only this repeat of the
  // first comparison shows that the worker answers again.
  EXPECT_EQ(worker.compare("m.gltf", sides), marks);
}

TEST(PreviewWire, LooksGoWholeOrNotAtAll) {
  // Two pixels by one at four bytes each make the eight bytes given.
  const auto image = into_image(2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  const auto slices = std::make_shared<const std::vector<std::pair<float, float>>>(
      std::vector<std::pair<float, float>>{{-0.5f, 0.25f}, {0, 1}});
  const std::vector<Look> looks = {
      look::Picture{300, 200, image}, look::Model{12, nullptr, image, 3}, look::Model{12, nullptr, image, std::nullopt},
      look::Sound{44100, 2.5, 2, slices}, look::Kept{nullptr, "Level"}, look::Kept{image, "Blender 4.2"},
      look::NotFetched{}, look::Failed{}, look::Gone{},
  };
  for (const auto& look : looks) {
    const std::string bytes = wire::encode(look);
    auto back = wire::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->index(), look.index());
    // Encoding again compares contents without following the shared pointers by hand. It also
    // requires one form of bytes for each of these looks.
    EXPECT_EQ(wire::encode(*back), bytes);
    // The cuts run from the empty string to one byte short of the whole, so a length must be
    // checked before each read. The extra zero byte below must be refused as well.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_FALSE(wire::decode(bytes.substr(0, cut))) << cut;
    EXPECT_FALSE(wire::decode(bytes + '\0'));
  }
  // Marks go to the worker whole, and a legend comes back.
  marks::Marks sent;
  sent.things.push_back(marks::Thing{marks::Spot::of_word("a"), std::nullopt, true, marks::Mark::Added});
  // An index of 0 here and none in the thing above must stay distinct after the round trip.
  sent.things.push_back(marks::Thing{marks::Spot::of_word("b"), 0, false, std::nullopt});
  sent.rows = {{marks::Mark::Added, 1}};
  sent.paths = {"Workspace/Part"};
  sent.more = 3;
  std::string marks_bytes;
  wire::put_marks(marks_bytes, sent);
  wire::Reader reader(marks_bytes);
  EXPECT_EQ(wire::read_marks(reader), sent);
  EXPECT_TRUE(reader.done());
  const Look legend = look::Model{4, std::make_shared<const marks::Legend>(sent.legend()), image, std::nullopt};
  auto back = wire::decode(wire::encode(legend));
  ASSERT_TRUE(back);
  EXPECT_EQ(*std::get<look::Model>(*back).legend, sent.legend());

  // An image whose pixels do not match its size is refused.
  std::string lying = wire::encode(look::Picture{1, 1, image});
  // The eight pixel bytes fit a width of 2 and no longer fit once it changes. The picture's own
  // size is not held to the image's: 300 by 200 with this same image decodes above.
  lying[9 + 4] = 9;  // the image's width
  EXPECT_FALSE(wire::decode(lying));
  EXPECT_FALSE(wire::decode(std::string(1, '\7')));
  // A part count that is not there is written as zero, and read only so.
  std::string odd = wire::encode(look::Model{8, nullptr, nullptr, std::nullopt});
  // If this were accepted, two byte strings would decode to one look, and encoding it again could
  // not give both back.
  odd[10] = 9;
  EXPECT_FALSE(wire::decode(odd));
}

}  // namespace
}  // namespace tarnel::app::preview
