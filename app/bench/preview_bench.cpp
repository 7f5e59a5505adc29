// The previews' costs, each printed as ours, the reference and their ratio:
//   - a 45-minute MP3 (44.1 kHz stereo) summarised into its waveform, next
//     to the same file decoded to nothing by ffmpeg (sox here reads no MP3,
//     so `sox f -n` cannot serve; ffmpeg's mp3 decoder is the closest);
//   - 1,000 working-folder pictures (1024 x 1024 PNG) through the Small
//     lane with its reader process, next to ImageMagick making the same
//     192-pixel thumbnails in one `mogrify`; then the cache's memory: the
//     bytes of its finished images and the growth of this process.
// Names of measures (mp3, pictures) run only those.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "app/preview/previews.h"
#include "app/preview/sound/sound.h"
#include "app/preview/worker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace preview = tarnel::app::preview;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void run(const std::string& line) {
  if (std::system(line.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", line.c_str());
    std::exit(1);
  }
}

template <class Work>
double timed(Work work) {
  const auto start = Clock::now();
  work();
  return millis(Clock::now() - start);
}

void print(const char* what, double ours, double reference, const char* unit) {
  std::printf("%-28s ours %10.1f %s  reference %10.1f %s  ratio %.2f\n", what, ours, unit, reference, unit,
              ours / reference);
}

long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
  }
  return 0;
}

void mp3(const fs::path& scratch) {
  const auto file = scratch / "long.mp3";
  run("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2760 -ac 2 "
      "-codec:a libmp3lame -b:a 128k '" + file.string() + "'");
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::optional<preview::sound::Sound> sound;
  const double ours = timed([&] { sound = preview::sound::read("mp3", bytes); });
  if (!sound) std::exit(1);
  // ffmpeg decodes all 46 minutes; ours stops at 45, so it is given 45.
  const double reference =
      timed([&] { run("ffmpeg -loglevel error -t 2700 -i '" + file.string() + "' -f null -"); });
  print("mp3_45min", ours, reference, "ms");
}

void pictures(const fs::path& scratch) {
  const auto game = scratch / "game";
  fs::create_directories(game / "art");
  run("cd '" + game.string() + "' && git init -q && convert -size 1024x1024 plasma:fractal art/0.png");
  for (int i = 1; i < 1000; ++i) fs::copy_file(game / "art/0.png", game / ("art/" + std::to_string(i) + ".png"));

  const long before_kb = resident_kb();
  tarnel::app::ui::ManualExecutor jobs;
  preview::PreviewsSetup setup;
  setup.executor = &jobs;
  auto readers = preview::worker_readers(TARNEL_PREVIEW_WORKER);
  setup.make = std::move(readers.make);
  setup.compare = std::move(readers.compare);
  preview::Previews previews(game, std::move(setup));
  const double ours = timed([&] {
    for (int i = 0; i < 1000; ++i) {
      previews.of(preview::Source::at("", "art/" + std::to_string(i) + ".png"), preview::Size::Small,
                  preview::kRowLimit);
    }
    jobs.settle();
  });
  std::uint64_t image_bytes = 0;
  int made = 0;
  for (int i = 0; i < 1000; ++i) {
    const auto* shown = previews.known(preview::Source::at("", "art/" + std::to_string(i) + ".png"), preview::Size::Small);
    if (!shown) continue;
    if (auto image = preview::image_of(shown->look)) {
      image_bytes += image->bgra.size();
      ++made;
    }
  }
  const long after_kb = resident_kb();
  const auto out = scratch / "thumbs";
  fs::create_directories(out);
  const double reference = timed([&] {
    run("mogrify -path '" + out.string() + "' -thumbnail 192x192 '" + (game / "art").string() + "'/*.png");
  });
  print("pictures_1000_small_lane", ours, reference, "ms");
  std::printf("%-28s %d pictures, images %.1f MB (%.1f KB each), process grew %.1f MB\n", "cache_memory", made,
              image_bytes / 1048576.0, made ? image_bytes / 1024.0 / made : 0.0, (after_kb - before_kb) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> only(argv + 1, argv + argc);
  auto wanted = [&only](const char* name) { return only.empty() || only.contains(name); };
  const fs::path scratch = fs::temp_directory_path() / ("tarnel-preview-bench-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  if (wanted("mp3")) mp3(scratch);
  if (wanted("pictures")) pictures(scratch);
  fs::remove_all(scratch);
  return 0;
}
