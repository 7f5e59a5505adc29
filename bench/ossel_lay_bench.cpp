// Laying a version of 20,000 files, 2 GiB of bytes that do not compress,
// into an empty hosted folder with its content already in the store
// (`Ossel::lay`), next to `git checkout` of the same files from a local
// repository into an empty work tree, in the same run; the ratio is ours /
// git's. Where this runs as root with mkfs.xfs, both are also timed on a
// loop-mounted XFS image with reflink on, against `cp -r --reflink=always`.
//
// Between runs the written files are removed and the disk synced, untimed.
// The first round is told apart from the median of the later ones.
// TARNEL_BENCH_MIB sets the size (2048), TARNEL_BENCH_ROUNDS the rounds (3),
// TARNEL_BENCH_DIR where the files go (the system's temporary folder),
// TARNEL_BENCH_VOLUME=disk or xfs times one of the two parts alone.
//
// The image's loop device reads and writes it with direct I/O where it can
// (TARNEL_BENCH_LOOP=buffered: through the page cache, as `mount -o loop`).
// On the XFS image the floor of any first lay is timed too: plain tools
// writing the same bytes, `cp -r --reflink=never` of the source files and
// `zstd -d | tar -x` of them packed, cold and warm.
//
// TARNEL_BENCH_OTHER names this benchmark built from another version of the
// code: each round then lays with both programs in turn, on the same store,
// each once cold (the whole-file cache emptied and every side's input put
// out of memory, as for a first lay after the store was filled long ago)
// and once warm, next to git's and cp's cold and warm runs. A program lays
// one version alone with: ossel_lay_bench --lay-once FOLDER ROOT

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game_folder_bench.h"
#include "hosted_bench.h"
#include "ossel/head.h"
#include "ossel/lay/moving.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using namespace tarnel::bench;
using hosted::must;

[[noreturn]] void give_up(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

bool has_room_for(const fs::path& base, std::uint64_t bytes) {
  struct statvfs space {};
  if (::statvfs(base.c_str(), &space) != 0) return false;
  return static_cast<double>(space.f_bavail) * space.f_frsize > static_cast<double>(bytes);
}

void empty_folder_but_state(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != ".tarnel") fs::remove_all(entry.path());
  }
}

// A hosted game folder that stands on the empty tree, with its handle.
ossel::Ossel empty_game(const fs::path& folder) {
  fs::create_directories(folder / ".tarnel");
  const auto game = tolva_client::Address::parse("tarnel://tolva.example/team/game");
  if (!game || !ossel::write_head(folder, *game)) give_up("writing head failed");
  return must(ossel::Ossel::open(folder), "opening the game folder");
}

// The files of `source` stored in the home's store as one version.
cas::Hash32 stored_version(ossel::Ossel& game, const fs::path& source,
                           const std::vector<std::string>& paths) {
  ossel::Ossel side =
      must(ossel::Ossel::open_shared_store(source, game.game()), "opening the source");
  std::map<std::string, std::optional<cas::FileSpec>> specs;
  for (auto& file : must(ossel::content::store_files(side, paths), "storing"))
    specs[file.path] = file.spec;
  ossel::Blocks blocks(game);
  const cas::Hash32 empty = tree::ProllyTree(blocks, tree::kTreeLayout).empty().value();
  return must(ossel::content::write_entries(game, empty, specs, {}), "writing the version");
}

// One lay of the whole version into the emptied folder, from a journal
// standing on the empty tree.
void lay_whole(ossel::Ossel& game, const cas::Hash32& root) {
  ossel::Blocks blocks(game);
  const cas::Hash32 empty = tree::ProllyTree(blocks, tree::kTreeLayout).empty().value();
  workspace::journal::Journal journal(game.folder(), empty);
  journal = game.with_ignored(std::move(journal));
  must(game.lay(journal, root, {}, ossel::FetchProgress()), "laying");
  ossel::Moving::clear(game);
}

struct Side {
  std::string name;
  std::function<void()> prepare;  // untimed
  std::function<void()> run;
};

// Puts the bytes of every file under `root` out of the page cache (once
// synced, so that nothing is dropped unwritten): the next read goes to disk.
void out_of_memory(const fs::path& root) {
  std::error_code error;
  auto evict = [](const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  };
  if (fs::is_regular_file(root, error)) return evict(root);
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error)) evict(it->path());
  }
}

// The program of `binary` laying the version alone, as --lay-once does.
void lay_in_a_program(const fs::path& binary, const fs::path& folder, const cas::Hash32& root) {
  if (!shell(quoted(binary) + " --lay-once " + quoted(folder) + " " + root.to_hex()))
    give_up("laying in a program failed");
}

// Each side's first round and the median of the rest (of the only round
// when there is one): the first lay of a store fills its whole-file cache,
// later ones clone from it.
struct Times {
  double first = 0;
  double later = 0;
};

// The times of interleaved rounds, in the order of `sides`.
std::vector<Times> timed(const std::vector<Side>& sides, std::size_t rounds) {
  std::vector<std::vector<double>> times(sides.size());
  for (std::size_t round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < sides.size(); ++i) {
      sides[i].prepare();
      shell("sync");
      const auto start = hosted::Clock::now();
      sides[i].run();
      times[i].push_back(hosted::seconds_since(start));
    }
  }
  std::vector<Times> out;
  for (auto& side : times) {
    const double first = side.front();
    if (side.size() > 1) side.erase(side.begin());
    out.push_back({first, hosted::median(side)});
  }
  return out;
}

void print_ratio(const char* what, double ours, const char* reference, double theirs) {
  std::printf("%s   ours %8.2f s   %s %8.2f s   ours/reference %5.2f\n", what, ours, reference,
              theirs, ours / theirs);
}

// Medians of interleaved rounds, in the order of `sides`.
std::vector<double> medians(const std::vector<Side>& sides, std::size_t rounds) {
  std::vector<std::vector<double>> times(sides.size());
  for (std::size_t round = 0; round < rounds; ++round) {
    std::fflush(stdout);
    shell("uptime");  // the machine is shared: its load goes with each round's figures
    for (std::size_t i = 0; i < sides.size(); ++i) {
      sides[i].prepare();
      const auto start = hosted::Clock::now();
      sides[i].run();
      times[i].push_back(hosted::seconds_since(start));
      std::printf("    round %zu  %-34s %8.2f s\n", round + 1, sides[i].name.c_str(),
                  times[i].back());
      std::fflush(stdout);
    }
  }
  std::vector<double> out;
  for (auto& side : times) out.push_back(hosted::median(side));
  return out;
}

// Plain tools writing the version's bytes into the volume, cold (after
// `cold` of their input) and warm: how fast any first lay could go. The
// packed copy is made once, untimed.
std::vector<Side> floor_sides(const fs::path& volume, const fs::path& source,
                              const std::function<void(const fs::path&)>& cold) {
  const fs::path written = volume / "floor";
  const fs::path packed = volume / "source.tar.zst";
  if (!shell("tar -C " + quoted(source) + " -cf - . | zstd -q -1 -T0 -o " + quoted(packed)))
    give_up("packing the source with tar and zstd failed");
  auto side = [&, written](std::string name, fs::path input, std::string command, bool first) {
    return Side{std::move(name),
                [=] {
                  fs::remove_all(written);
                  first ? cold(input) : (void)shell("sync");
                },
                [=] {
                  if (!shell(command)) give_up("a plain tool failed");
                }};
  };
  const std::string copy =
      "cp -r --reflink=never " + quoted(source) + " " + quoted(written);
  const std::string unpack = "mkdir " + quoted(written) + " && zstd -q -d -c " + quoted(packed) +
                             " | tar -C " + quoted(written) + " -xf -";
  return {side("cp --reflink=never, cold", source, copy, true),
          side("cp --reflink=never, warm", source, copy, false),
          side("zstd -d | tar -x, cold", packed, unpack, true),
          side("zstd -d | tar -x, warm", packed, unpack, false)};
}

// This program's lay and the other build's, cold and warm, beside git and cp.
void compare_builds(const fs::path& volume, const char* label, bool with_reflink,
                    const fs::path& image, const fs::path& other, ossel::Ossel& game,
                    const cas::Hash32& root, const fs::path& source, const fs::path& repository,
                    const fs::path& checkout) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path store = volume / "home";
  const fs::path copied = volume / "copied";
  // Cold: everything the side reads is on disk only, the image's own
  // cached pages too where the volume is one.
  auto cold = [&](const fs::path& input) {
    shell("sync");
    out_of_memory(input);
    if (!image.empty()) out_of_memory(image);
  };
  auto lay_side = [&](std::string name, fs::path binary, bool first) {
    return Side{std::move(name),
                [&, first] {
                  empty_folder_but_state(game.folder());
                  if (first) {
                    std::error_code ignored;
                    fs::remove_all(store / "cas" / "files", ignored);
                    cold(store);
                  } else {
                    shell("sync");
                  }
                },
                [&, binary] { lay_in_a_program(binary, game.folder(), root); }};
  };
  auto git_side = [&](bool first) {
    return Side{first ? "git checkout, cold" : "git checkout, warm",
                [&, first] {
                  empty_folder_but_state(checkout);
                  fs::remove(repository / "index");
                  first ? cold(repository) : (void)shell("sync");
                },
                [&] {
                  if (!shell("git --git-dir=" + quoted(repository) + " --work-tree=" +
                             quoted(checkout) + " checkout -qf HEAD -- ."))
                    give_up("git checkout failed");
                }};
  };
  auto cp_side = [&](bool first) {
    return Side{first ? "cp --reflink, cold" : "cp --reflink, warm",
                [&, first] {
                  fs::remove_all(copied);
                  first ? cold(source) : (void)shell("sync");
                },
                [&] {
                  if (!shell("cp -r --reflink=always " + quoted(source) + " " + quoted(copied)))
                    give_up("cp --reflink failed");
                }};
  };
  const std::vector<Side> floor =
      with_reflink ? floor_sides(volume, source, cold) : std::vector<Side>();
  std::vector<Side> sides = {lay_side("other build, first lay (cold)", other, true),
                             lay_side("this build, first lay (cold)", self, true),
                             git_side(true),
                             lay_side("other build, later lay (warm)", other, false),
                             lay_side("this build, later lay (warm)", self, false),
                             git_side(false)};
  if (with_reflink) {
    sides.push_back(cp_side(true));
    sides.push_back(cp_side(false));
    sides.insert(sides.end(), floor.begin(), floor.end());
  }
  std::printf("lay %zu files, %zu MiB (%s), this build against %s\n", hosted::kFiles,
              hosted::total_bytes() >> 20, label, other.c_str());
  std::fflush(stdout);
  const std::vector<double> times = medians(sides, hosted::rounds());
  std::printf("  medians of %zu rounds\n", hosted::rounds());
  for (std::size_t i = 0; i < sides.size(); ++i)
    std::printf("    %-34s %8.2f s\n", sides[i].name.c_str(), times[i]);
  print_ratio("  first lay, this build / other  ", times[1], "other", times[0]);
  print_ratio("  later lay, this build / other  ", times[4], "other", times[3]);
  print_ratio("  first lay, this build          ", times[1], "git cold", times[2]);
  print_ratio("  later lay, this build          ", times[4], "git warm", times[5]);
  if (with_reflink) {
    print_ratio("  first lay, this build          ", times[1], "cp cold", times[6]);
    print_ratio("  later lay, this build          ", times[4], "cp warm", times[7]);
    print_ratio("  first lay, this build          ", times[1], "cp never cold", times[8]);
    print_ratio("  first lay, this build          ", times[1], "zstd|tar cold", times[10]);
  }
  std::fflush(stdout);
}

// Both sides on one volume: the store, the repository, the source files and
// the folders laid into.
void time_on(const fs::path& volume, const char* label, bool with_reflink,
             const fs::path& image = {}) {
  ::setenv("TARNEL_HOME", (volume / "home").c_str(), 1);
  const fs::path source = volume / "source";
  fs::create_directories(source);
  const std::vector<std::string> paths = hosted::write_files(source);
  ossel::Ossel game = empty_game(volume / "game");
  const cas::Hash32 root = stored_version(game, source, paths);

  const fs::path repository = volume / "repository.git";
  const fs::path checkout = volume / "checkout";
  if (!shell("git init -q --bare " + quoted(repository) +
             " && git --git-dir=" + quoted(repository) + " --work-tree=" + quoted(source) +
             " -c gc.auto=0 add -A && git --git-dir=" + quoted(repository) +
             " --work-tree=" + quoted(source) +
             " -c gc.auto=0 -c user.name=b -c user.email=b@b commit -qm all && git --git-dir=" +
             quoted(repository) + " repack -adq --window=0"))
    give_up("git failed");
  fs::create_directories(checkout);
  const char* other = std::getenv("TARNEL_BENCH_OTHER");
  if (other && *other) {
    compare_builds(volume, label, with_reflink, image, fs::path(other), game, root, source,
                   repository, checkout);
    return;
  }
  std::vector<Side> sides = {
      {"ours", [&] { empty_folder_but_state(game.folder()); }, [&] { lay_whole(game, root); }},
      {"git checkout",
       [&] {
         empty_folder_but_state(checkout);
         fs::remove(repository / "index");
       },
       [&] {
         if (!shell("git --git-dir=" + quoted(repository) + " --work-tree=" + quoted(checkout) +
                    " checkout -qf HEAD -- ."))
           give_up("git checkout failed");
       }},
  };
  const fs::path copied = volume / "copied";
  if (with_reflink) {
    sides.push_back(
        {"cp --reflink", [&] { fs::remove_all(copied); },
         [&] {
           if (!shell("cp -r --reflink=always " + quoted(source) + " " + quoted(copied)))
             give_up("cp --reflink failed");
         }});
  }
  if (with_reflink) {
    auto cold = [&](const fs::path& input) {
      shell("sync");
      out_of_memory(input);
      out_of_memory(image);
    };
    const std::vector<Side> floor = floor_sides(volume, source, cold);
    sides.insert(sides.end(), floor.begin(), floor.end());
  }
  const std::vector<Times> times = timed(sides, hosted::rounds());
  std::printf("lay %zu files, %zu MiB (%s)\n", hosted::kFiles, hosted::total_bytes() >> 20, label);
  print_ratio("  into an empty folder, first lay  ", times[0].first, "git checkout",
              times[1].first);
  print_ratio("  into an empty folder, later lays ", times[0].later, "git checkout",
              times[1].later);
  if (with_reflink) {
    print_ratio("  into an empty folder, first lay  ", times[0].first, "cp -r --reflink=always",
                times[2].first);
    print_ratio("  into an empty folder, later lays ", times[0].later, "cp -r --reflink=always",
                times[2].later);
    print_ratio("  into an empty folder, first lay  ", times[0].first, "cp --reflink=never, cold",
                times[3].later);
    print_ratio("  into an empty folder, first lay  ", times[0].first, "zstd -d | tar -x, cold",
                times[5].later);
  }
  std::fflush(stdout);
}

// The loop device that reads and writes `image` straight on the disk under
// it, as TARNEL_BENCH_LOOP=buffered does not ask: through that disk's page
// cache every byte of the image is held in memory twice and goes through
// one thread of the loop device at a time, which no disk formatted XFS
// does. Empty when none could be set up; the mode it has is printed.
std::string direct_loop_device(const fs::path& work, const fs::path& image) {
  const char* mode = std::getenv("TARNEL_BENCH_LOOP");
  if (mode && std::string_view(mode) == "buffered") return {};
  const fs::path named = work / "loop-device";
  if (!shell("losetup -f --show --direct-io=on " + quoted(image) + " > " + quoted(named) +
             " 2>/dev/null"))
    return {};
  std::string device;
  std::getline(std::ifstream(named), device);
  std::fflush(stdout);
  const std::string line = "losetup -n -O NAME,DIO " + quoted(fs::path(device));
  shell("printf 'XFS image on %s, direct I/O %s\\n' $(" + line + ")");
  return device;
}

// A loop-mounted XFS image with reflink on, made as the tests make theirs
// (tests/support/mounted_volume.cpp) but for the loop device's direct
// reads and writes, at `mount_point`; the reason when there can be none.
std::optional<std::string> mount_xfs(const fs::path& work, std::uint64_t size,
                                     fs::path& mount_point) {
  if (::geteuid() != 0) return "mounting an XFS image needs root";
  if (std::system("command -v mkfs.xfs >/dev/null 2>&1") != 0)
    return "mkfs.xfs is not installed (xfsprogs)";
  const fs::path image = work / "xfs.img";
  mount_point = work / "xfs";
  fs::create_directories(mount_point);
  if (!shell("truncate -s " + std::to_string(size) + " " + quoted(image) +
             " && mkfs.xfs -q -m reflink=1 " + quoted(image) + " >/dev/null 2>&1"))
    return "mkfs.xfs could not make an image with reflink on";
  const std::string device = direct_loop_device(work, image);
  if (!device.empty()) {
    // Detached while mounted, the device goes with the unmounting.
    const bool mounted =
        shell("mount " + quoted(fs::path(device)) + " " + quoted(mount_point) + " >/dev/null 2>&1");
    shell("losetup -d " + quoted(fs::path(device)));
    if (mounted) return std::nullopt;
  }
  if (!shell("mount -o loop " + quoted(image) + " " + quoted(mount_point) + " >/dev/null 2>&1"))
    return "mounting was refused here (mount -o loop; are loop devices free?)";
  return std::nullopt;
}

// TARNEL_BENCH_VOLUME picks one part: "disk" or "xfs" (both when unset).
bool wanted(const char* part) {
  const char* only = std::getenv("TARNEL_BENCH_VOLUME");
  return !only || !*only || std::string_view(only) == part;
}

}  // namespace

// Lays the version `root` alone into the game folder, which stands on the
// empty tree: the other build's half of a comparison.
int lay_once(const fs::path& folder, std::string_view root_hex) {
  const std::optional<cas::Hash32> root = cas::Hash32::from_hex(root_hex);
  if (!root) give_up("not a version id");
  ossel::Ossel game = must(ossel::Ossel::open(folder), "opening the game folder");
  lay_whole(game, *root);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--lay-once") return lay_once(argv[2], argv[3]);
  if (!std::getenv("TARNEL_BENCH_MIB")) ::setenv("TARNEL_BENCH_MIB", "2048", 1);
  const char* base_env = std::getenv("TARNEL_BENCH_DIR");
  const fs::path base = base_env && *base_env ? fs::path(base_env) : fs::temp_directory_path();
  const std::uint64_t total = hosted::total_bytes();
  // The source, the store, the repository, and two laid copies.
  if (!has_room_for(base, 6 * total)) {
    std::printf("lay: skipped, the disk under %s has no room for %llu MiB\n", base.c_str(),
                static_cast<unsigned long long>(6 * total >> 20));
    return 0;
  }
  const fs::path work = base / ("tarnel-ossel-lay-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  if (wanted("disk")) {
    time_on(work / "disk", "this disk", false);
    fs::remove_all(work / "disk");
  }

  // The image is sparse: what is written into it (the source, the store and
  // its cached copies, the repository and git's checkout, the plain tools'
  // packed copy and what they write; the clones share their blocks) is what
  // the disk under it must hold.
  fs::path volume;
  if (!wanted("xfs")) {
  } else if (!has_room_for(base, 8 * total)) {
    std::printf("lay on XFS: skipped, the disk under %s has no room for an image of %llu MiB\n",
                base.c_str(), static_cast<unsigned long long>(8 * total >> 20));
  } else if (auto why_not = mount_xfs(work, 9 * total + (1ull << 30), volume)) {
    std::printf("lay on XFS: skipped, %s\n", why_not->c_str());
  } else {
    time_on(volume, "XFS with reflink", true, work / "xfs.img");
    // A loop device still settling keeps the mount busy for a moment; the
    // lazy unmount then detaches it once it is free.
    shell("umount " + quoted(volume) + " 2>/dev/null || umount -l " + quoted(volume));
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
