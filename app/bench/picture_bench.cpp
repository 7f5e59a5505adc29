// Picture previews beside the reference tools, timed in the same run: each
// line prints our time, theirs, and ours over theirs.
//   pictures at 192 and 1280 px next to ImageMagick's convert -thumbnail;
//   a 4096 x 4096 BC7 texture next to Pillow's decode;
//   an SVG next to rsvg-convert.
// Ours runs in this process; the tools run as programs, timed from start
// to end (their start-up is a few milliseconds of each figure).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/preview/dds/read.h"
#include "app/preview/picture/read.h"

namespace fs = std::filesystem;
using namespace tarnel::app::preview;

namespace {

double seconds_of(const std::function<void()>& step, int runs = 3) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    step();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

bool sh(const std::string& line) { return std::system(line.c_str()) == 0; }

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void line(const std::string& what, double ours, double theirs) {
  std::printf("%-34s ours %8.1f ms  reference %8.1f ms  ours/reference %.2f\n", what.c_str(), ours * 1e3, theirs * 1e3,
              ours / theirs);
}

// Seconds of one run of a shell line, from Python's own clock when the
// line prints it (so that the interpreter's start is left out).
double python_seconds(const std::string& script) {
  FILE* p = popen(("/usr/bin/python3 -c \"" + script + "\"").c_str(), "r");
  double best = 1e30, v = 0;
  while (p && std::fscanf(p, "%lf", &v) == 1) best = std::min(best, v);
  if (p) pclose(p);
  return best;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("tarnel-picture-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string in = "cd '" + dir.string() + "' && ";
  // A photograph-like 4000 x 3000 picture: smooth gradients and grain.
  if (!sh(in + "/usr/bin/convert -size 4000x3000 gradient:'#a05020'-'#2060c0' -attenuate 0.4 +noise Gaussian "
               "-depth 8 base.png")) {
    std::fprintf(stderr, "ImageMagick could not make the pictures\n");
    return 1;
  }
  const char* formats[][2] = {{"png", ""}, {"jpg", "-quality 90"}, {"webp", "-quality 90"},
                              {"tif", "-compress lzw"}, {"tga", ""}, {"exr", ""}};
  for (const auto& [ext, options] : formats) {
    const std::string file = std::string("p.") + ext;
    sh(in + "/usr/bin/convert base.png " + options + " " + file);
    const auto bytes = bytes_of(dir / file);
    for (std::uint32_t size : {192u, 1280u}) {
      const double ours = seconds_of([&] { (void)picture::read(ext, bytes, size); });
      const std::string s = std::to_string(size);
      const double theirs =
          seconds_of([&] { sh(in + "/usr/bin/convert " + file + " -thumbnail " + s + "x" + s + " rgba:/dev/null"); });
      line(std::string(ext) + " 4000x3000 at " + s + " px", ours, theirs);
    }
  }

  // A 4096 x 4096 BC7 texture, its top level decoded whole by both.
  {
    std::vector<std::uint8_t> file(148 + 4096u * 4096u);
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t i = 148; i < file.size(); ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      file[i] = static_cast<std::uint8_t>(x);
    }
    const auto put = [&](std::size_t at, std::uint32_t v) {
      for (int k = 0; k < 4; ++k) file[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    std::copy_n("DDS ", 4, file.begin());
    put(4, 124), put(8, 0x1007), put(12, 4096), put(16, 4096), put(76, 32), put(80, 4);
    std::copy_n("DX10", 4, file.begin() + 84);
    put(108, 0x1000), put(128, 98), put(132, 3), put(140, 1);
    std::ofstream(dir / "t.dds", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    const double ours = seconds_of([&] { (void)dds::read(file, 4096); });
    const double theirs = python_seconds(
        "import time; from PIL import Image\nfor _ in range(3):\n  t = time.perf_counter(); im = Image.open('" +
        (dir / "t.dds").string() + "'); im.load(); print(time.perf_counter() - t)");
    line("BC7 DDS 4096x4096, top level", ours, theirs);
  }

  // An SVG with gradients, strokes, text and a blurred group.
  {
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='800' height='600'><defs>"
                      "<linearGradient id='g'><stop offset='0' stop-color='#f80'/><stop offset='1' stop-color='#08f'/>"
                      "</linearGradient><filter id='b'><feGaussianBlur stdDeviation='3'/></filter></defs>"
                      "<rect width='800' height='600' fill='url(#g)'/><g filter='url(#b)' opacity='0.8'>";
    for (int i = 0; i < 400; ++i) {
      svg += "<circle cx='" + std::to_string(i * 37 % 800) + "' cy='" + std::to_string(i * 53 % 600) +
             "' r='" + std::to_string(5 + i % 30) + "' fill='#" + std::to_string(100 + i % 899) +
             "' stroke='black' stroke-width='2'/>";
    }
    svg += "</g><text x='20' y='580' font-size='40'>Preview</text></svg>";
    std::ofstream(dir / "a.svg") << svg;
    const auto bytes = bytes_of(dir / "a.svg");
    for (std::uint32_t size : {192u, 1280u}) {
      const double ours = seconds_of([&] { (void)picture::read("svg", bytes, size); });
      const std::uint32_t h = size * 3 / 4;
      const double theirs = seconds_of([&] {
        sh(in + "/usr/bin/rsvg-convert -w " + std::to_string(size) + " -h " + std::to_string(h) + " a.svg -o out.png");
      });
      line("SVG 800x600 at " + std::to_string(size) + " px", ours, theirs);
    }
  }
  fs::remove_all(dir);
  return 0;
}
