// The waveform of real sounds made with sox and ffmpeg, checked against
// the raw samples the same tools decode, folded in the test itself.
#include "app/preview/sound/sound.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "app/preview/sound/groups.h"
#include "support/scratch_folder.h"

namespace tarnel::app::preview::sound {
namespace {

using testing::ScratchFolder;

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> raw_floats(const std::filesystem::path& path) {
  auto bytes = file_bytes(path);
  std::vector<float> floats(bytes.size() / 4);
  std::memcpy(floats.data(), bytes.data(), floats.size() * 4);
  return floats;
}

// The folding done plainly: every group of `frames` frames, the last shorter.
std::vector<Slice> folded(const std::vector<float>& samples, std::size_t channels, std::size_t frames) {
  std::vector<Slice> groups;
  const std::size_t all = samples.size() / channels;
  for (std::size_t first = 0; first < all; first += frames) {
    float low = 0, high = 0;
    for (std::size_t f = first; f < std::min(all, first + frames); ++f) {
      for (std::size_t c = 0; c < channels; ++c) {
        low = std::min(low, samples[f * channels + c]);
        high = std::max(high, samples[f * channels + c]);
      }
    }
    groups.emplace_back(std::max(low, -1.0f), std::min(high, 1.0f));
  }
  return groups;
}

void expect_close(const std::vector<Slice>& got, const std::vector<Slice>& want, float tolerance) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].first, want[i].first, tolerance) << "slice " << i;
    EXPECT_NEAR(got[i].second, want[i].second, tolerance) << "slice " << i;
  }
}

class MadeSounds : public ::testing::Test {
 protected:
  // A sound made by sox from `effects`, and sox's own raw float samples of it.
  std::pair<std::vector<std::uint8_t>, std::vector<float>> sox(const std::string& name, const std::string& format,
                                                             const std::string& effects) {
    const auto file = folder / name;
    EXPECT_TRUE(folder.run("sox -n " + format + " '" + file.string() + "' " + effects));
    const auto raw = folder / (name + ".f32");
    EXPECT_TRUE(folder.run("sox '" + file.string() + "' -t f32 '" + raw.string() + "'"));
    return {file_bytes(file), raw_floats(raw)};
  }
  ScratchFolder folder;
};

TEST_F(MadeSounds, OneSecondOfStereoIsTwoHundredFullGroupsAndAShortOne) {
  auto [bytes, samples] = sox("tone.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 440 sine 660 vol 0.8");
  auto sound = read("wav", bytes);
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->rate, 44100u);
  EXPECT_EQ(sound->channels, 2u);
  EXPECT_DOUBLE_EQ(sound->seconds, 1.0);
  // 44100 / 200 = 220 frames: 200 groups and a last one of 100 frames.
  expect_close(sound->slices, folded(samples, 2, 220), 1e-6f);
  EXPECT_EQ(sound->slices.size(), 201u);
}

TEST_F(MadeSounds, TenSecondsBecomeExactly480SlicesOfTheirGroups) {
  auto [bytes, samples] = sox("sweep.flac", "-r 48000 -c 1 -b 16", "synth 10 sine 20-2000 fade 0 10 10");
  auto sound = read("flac", bytes);
  ASSERT_TRUE(sound);
  auto groups = folded(samples, 1, 240);
  ASSERT_EQ(groups.size(), 2000u);
  auto expected = slices(groups, kSlices);
  ASSERT_EQ(expected.size(), 480u);
  expect_close(sound->slices, expected, 1e-6f);
}

TEST_F(MadeSounds, VeryLowRatesGroupOneFrameEach) {
  for (int rate : {300, 100}) {
    SCOPED_TRACE(rate);
    auto [bytes, samples] = sox("low" + std::to_string(rate) + ".wav", "-r " + std::to_string(rate) + " -c 1 -b 16",
                                "synth 2 square 7 vol 0.5");
    auto sound = read("wav", bytes);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->rate, static_cast<std::uint32_t>(rate));
    auto groups = folded(samples, 1, 1);
    expect_close(sound->slices, groups.size() > kSlices ? slices(groups, kSlices) : groups, 1e-6f);
  }
}

TEST_F(MadeSounds, AnOggSoundReadsFromMemory) {
  auto [bytes, samples] = sox("tone.ogg", "-r 22050 -c 1", "synth 1.5 sine 300 vol 0.5");
  auto sound = read("ogg", bytes);
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->rate, 22050u);
  EXPECT_NEAR(sound->seconds, 1.5, 0.01);
  expect_close(sound->slices, folded(samples, 1, 110), 0.02f);
}

// 46 minutes of MP3: only the first 45 are decoded (with the rest of the
// buffer that crossed that point), and their groups match ffmpeg's samples.
TEST_F(MadeSounds, AnMp3BeyondFortyFiveMinutesIsSummarisedFromItsStart) {
  const auto mp3 = folder / "long.mp3";
  const auto raw = folder / "long.f32";
  // sox here writes no MP3, and makes 46 minutes slowly: ffmpeg makes the tone.
  ASSERT_TRUE(folder.run("ffmpeg -loglevel error -f lavfi -i sine=frequency=1000:sample_rate=8000:duration=2760 "
                         "-af volume=4 -codec:a libmp3lame -b:a 8k '" + mp3.string() + "'"));
  ASSERT_TRUE(folder.run("ffmpeg -loglevel error -i '" + mp3.string() + "' -f f32le -ac 1 '" + raw.string() + "'"));
  auto sound = read("mp3", file_bytes(mp3));
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->rate, 8000u);
  EXPECT_GE(sound->seconds, 2700.0);
  // The buffer that crosses 45 minutes is kept whole: 16,384 mono frames.
  EXPECT_LE(sound->seconds, 2700.0 + 16384.0 / 8000);
  auto samples = raw_floats(raw);
  samples.resize(static_cast<std::size_t>(sound->seconds * 8000));
  // The decoders may differ by the encoder's delay at the very start; a
  // steady tone makes every slice the same either way.
  expect_close(sound->slices, slices(folded(samples, 1, 40), kSlices), 0.03f);
}

// Everything written to the standard error stream while `step` runs.
std::string standard_error_of(const ScratchFolder& folder, const std::function<void()>& step) {
  const auto file = folder / "standard-error";
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int into = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(into, 0);
  ::dup2(into, 2);
  ::close(into);
  step();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  const auto said = file_bytes(file);
  return std::string(said.begin(), said.end());
}

// Damaged MPEG audio, alone and inside a WAV file: what the decoder makes
// of it is previewed, and the decoder says nothing about the damage.
TEST_F(MadeSounds, DamagedMpegAudioLeavesNothingOnTheStandardErrorStream) {
  const std::pair<const char*, const char*> files[] = {{"tone.mp3", "mp3"}, {"tone.wav", "wav"}};
  for (const auto& [name, extension] : files) {
    SCOPED_TRACE(name);
    const auto file = folder / name;
    ASSERT_TRUE(folder.run(
        "ffmpeg -loglevel error -f lavfi -i sine=frequency=300:sample_rate=44100:duration=2 "
        "-codec:a libmp3lame -b:a 64k '" +
        file.string() + "'"));
    auto bytes = file_bytes(file);
    ASSERT_TRUE(read(extension, bytes)) << "the whole file";
    // Forty bytes in every 700 after the first frames, the same each run.
    std::uint32_t noise = 12345;
    for (std::size_t at = 2000; at + 40 < bytes.size() - 500; at += 700) {
      for (std::size_t k = 0; k < 40; ++k) {
        noise = noise * 1664525u + 1013904223u;
        bytes[at + k] = static_cast<std::uint8_t>(noise >> 24);
      }
    }
    std::optional<Sound> sound;
    const std::string said = standard_error_of(folder, [&] { sound = read(extension, bytes); });
    EXPECT_TRUE(sound);
    EXPECT_EQ(said, "");
  }
}

TEST(SoundRead, BytesThatAreNoSoundGiveNothing) {
  const std::vector<std::vector<std::uint8_t>> cases = {
      {},
      {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E'},
      std::vector<std::uint8_t>(4096, 0x5A),
  };
  for (const auto& bytes : cases) EXPECT_FALSE(read("wav", bytes)) << bytes.size();
}

TEST(SoundGroups, FoldAcrossBuffersClampAndSkipNotANumber) {
  Groups groups(3, 2);
  // Frames split across calls and a trailing half frame that is passed over.
  groups.add(std::vector<float>{0.5f, 2.0f, 0.7f});
  groups.add(std::vector<float>{-3.0f, NAN, 0.1f, 0.2f, 0.3f, 0.4f, 0.9f});
  groups.add(std::vector<float>{0.1f, 0.2f});
  auto result = std::move(groups).finish();
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0], (Slice{-1.0f, 1.0f}));
  EXPECT_EQ(result[1], (Slice{0.0f, 0.4f}));  // positive samples only: low stays 0
}

TEST(SoundSlices, CoverTheirShareOfTheGroups) {
  std::vector<Slice> groups;
  for (int i = 0; i < 2000; ++i) groups.emplace_back(-i / 4000.0f, i / 2000.0f);
  auto cut = slices(groups, 480);
  ASSERT_EQ(cut.size(), 480u);
  // Slice 0 covers groups 0 to 3, the last one ends at group 1999.
  EXPECT_EQ(cut[0], (Slice{-3 / 4000.0f, 3 / 2000.0f}));
  EXPECT_EQ(cut.back().second, 1999 / 2000.0f);
  EXPECT_EQ(slices(std::span(groups).first(10), 480).size(), 10u);
  EXPECT_EQ(slices(groups, 0).size(), 2000u);
}

TEST(SoundLength, WordsSecondsAndClockTimes) {
  const std::vector<std::pair<double, std::string>> cases = {
      {3.5, "3.5 s"},   {9.94, "9.9 s"},    {9.95, "0:10"},         {59.5, "1:00"}, {125, "2:05"},
      {3599.4, "59:59"}, {3600, "1:00:00"}, {3723, "1:02:03"},     {-5, "-5.0 s"}, {NAN, "0:00"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(length(seconds), text) << seconds;
}

}  // namespace
}  // namespace tarnel::app::preview::sound
