// Deciding which of 100,000 paths of a Unity-like game folder its
// `.gitignore` files leave out: a fresh Ignored (so each round reads the
// files again) next to `git check-ignore --no-index --stdin` fed the same
// paths, in the same run. The ratio is ours / git's.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git_bench.h"
#include "ignore/ignored.h"

namespace {

namespace fs = std::filesystem;
using tarnel::bench::sh;

constexpr int kRounds = 7;

constexpr const char* kUnityIgnore =
    "/[Ll]ibrary/\n/[Tt]emp/\n/[Oo]bj/\n/[Bb]uild/\n/[Bb]uilds/\n/[Ll]ogs/\n/[Uu]ser[Ss]ettings/\n"
    "/[Mm]emoryCaptures/\n/[Rr]ecordings/\n/[Aa]ssets/Plugins/Editor/JetBrains*\n.vs/\n.gradle/\n"
    "ExportedObj/\n.consulo/"
    "\n*.csproj\n*.unityproj\n*.sln\n*.suo\n*.tmp\n*.user\n*.userprefs\n*.pidb\n"
    "*.booproj\n*.svd\n*.pdb\n*.mdb\n*.opendb\n*.VC.db\n*.pidb.meta\n*.pdb.meta\n*.mdb."
    "meta\nsysinfo.txt\n"
    "*.apk\n*.aab\n*.unitypackage\n*.app\ncrashlytics-build.properties\n"
    "/[Aa]ssets/[Aa]ddressable[Aa]ssets[Dd]ata/*/*.bin*\n/[Aa]ssets/[Ss]treamingAssets/aa.meta\n"
    "/[Aa]ssets/[Ss]treamingAssets/aa/*\n";

// 100,000 files: most under Assets, 100 to a folder, some of them
// temporary or backups; the rest in folders the editor makes.
std::vector<std::string> game_paths() {
  std::vector<std::string> paths;
  for (int i = 0; i < 70000; ++i) {
    const char* kinds[] = {".prefab", ".prefab.meta", ".png", ".png.meta",
                           ".cs",     ".tmp",         ".bak", ".unity"};
    paths.push_back("Assets/Area" + std::to_string(i / 5000) + "/Group" +
                    std::to_string(i / 100 % 50) + "/thing" + std::to_string(i) + kinds[i % 8]);
  }
  for (int i = 0; i < 24000; ++i) {
    paths.push_back("Library/Artifacts/" + std::to_string(i / 100) + "/" +
                    std::to_string(i * 2654435761u));
  }
  for (int i = 0; i < 3000; ++i)
    paths.push_back("obj/Debug/part" + std::to_string(i / 100) + "/x" + std::to_string(i));
  for (int i = 0; i < 2000; ++i)
    paths.push_back("Temp/Bee/t" + std::to_string(i / 100) + "/x" + std::to_string(i));
  for (int i = 0; i < 1000; ++i)
    paths.push_back("Project" + std::to_string(i) + (i % 2 ? ".csproj" : ".txt"));
  return paths;
}

void make_game(const fs::path& game, const std::vector<std::string>& paths) {
  std::ofstream(game / ".gitignore") << kUnityIgnore;
  for (int area = 0; area < 14; ++area) {
    fs::create_directories(game / ("Assets/Area" + std::to_string(area)));
    std::ofstream(game / ("Assets/Area" + std::to_string(area) + "/.gitignore"))
        << "*.bak\n!thing1*.bak\nGroup4*/\n";
  }
  for (const std::string& path : paths) {
    const fs::path file = game / path;
    fs::create_directories(file.parent_path());
    std::ofstream{file};
  }
}

std::size_t lines_in(const fs::path& file) {
  std::ifstream in(file);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

}  // namespace

int main() {
  tarnel::bench::Scratch scratch = tarnel::bench::scratch_game("tarnel-ignore-bench-");
  const fs::path& game = scratch.game;
  const std::vector<std::string> paths = game_paths();
  make_game(game, paths);
  if (!sh(game, "git init -q")) {
    std::fprintf(stderr, "git init failed\n");
    return 1;
  }
  const fs::path list = scratch.dir.path() / "paths";
  const fs::path said = scratch.dir.path() / "said";
  {
    std::ofstream out(list);
    for (const std::string& path : paths) out << path << '\n';
  }

  std::size_t ours_left_out = 0;
  const auto ours = [&] {
    const tarnel::ignore::Ignored ignored(game);
    ours_left_out = 0;
    for (const std::string& path : paths) ours_left_out += ignored.has(path, false) ? 1 : 0;
  };
  // In a group of its own, so that its output goes to the file rather than
  // where sh sends the line's.
  const std::string check = "{ git check-ignore --no-index --stdin < '" + list.string() + "' > '" +
                            said.string() + "'; }";
  const auto git = [&] { sh(game, check); };
  const auto [ours_s, git_s] = tarnel::bench::medians(ours, git, kRounds);
  const std::size_t git_left_out = lines_in(said);

  std::printf(
      "%zu paths decided   ours %8.1f ms   git check-ignore %8.1f ms   ratio %5.2f   left out: "
      "ours %zu, git %zu\n",
      paths.size(), ours_s * 1e3, git_s * 1e3, ours_s / git_s, ours_left_out, git_left_out);
  return ours_left_out == git_left_out ? 0 : 1;
}
