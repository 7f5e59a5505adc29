#include "support/made_once.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/file_io.h"
#include "support/scratch_folder.h"

extern char** environ;

namespace tarnel::testing {
namespace {

namespace fs = std::filesystem;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Everything git and the shell read from the environment, the root's own
// name aside: each test's root is new, but what lies in it is not. What
// the calling shell says of itself is left out, as every step makes its
// folders after a cd of its own.
std::string environment_key(const std::string& root) {
  std::vector<std::string> entries;
  for (char** at = environ; *at != nullptr; ++at) {
    std::string entry = *at;
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (name == "_" || name == "PWD" || name == "OLDPWD" || name == "SHLVL") continue;
    replace_all(entry, root, "\x01");
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end());
  std::string key;
  for (const std::string& entry : entries) key += entry + '\0';
  return key;
}

std::string hex_hash(const std::string& text) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(text));
  return hash;
}

// The test program's path and build: a rebuilt program makes them anew.
std::string program_build(const fs::path& program) {
  std::error_code failed;
  std::string build = program.string() + '\0' + std::to_string(fs::file_size(program, failed));
  return build + '\0' +
         std::to_string(fs::last_write_time(program, failed).time_since_epoch().count());
}

struct Place {
  fs::path folder;  // "<program>.<what>.<build>.<environment>"
  std::string key;
};

fs::path this_program() {
  std::error_code failed;
  fs::path program = fs::read_symlink("/proc/self/exe", failed);
  return failed ? fs::path() : program;
}

std::optional<Place> kept_place(const fs::path& kept_in, const std::string& what,
                                const std::string& root) {
  const fs::path program = this_program();
  if (program.empty() || kept_in.empty()) return std::nullopt;
  const std::string build = program_build(program);
  const std::string environment = environment_key(root);
  // Another scratch folder of the test named in the environment is new in
  // every test: nothing kept under that name would be found again.
  if (environment.find((fs::temp_directory_path() / "tarnel-test-").string()) != std::string::npos)
    return std::nullopt;
  std::string slug = what;
  for (char& c : slug)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  const std::string name = program.filename().string() + "." + slug + "." + hex_hash(build) + "." +
                           hex_hash(environment);
  return Place{kept_in / name, what + '\0' + build + '\0' + environment};
}

bool copy_folders(const fs::path& from, const fs::path& to, const std::vector<fs::path>& folders) {
  std::string line = "true";
  for (const fs::path& folder : folders) {
    if (!fs::exists(from / folder)) return false;
    fs::create_directories((to / folder).parent_path());
    line += " && cp -a " + shell_quote((from / folder).string()) + " " +
            shell_quote((to / folder).string());
  }
  return run_shell(line) == 0;
}

bool name_new_root(const fs::path& root, const std::vector<fs::path>& rooted,
                   const std::string& old_root) {
  for (const fs::path& file : rooted) {
    auto read = platform::read_file(root / file);
    if (!read) return false;
    std::string text = std::move(*read);
    replace_all(text, old_root, root.string());
    ScratchFolder::write_file(root / file, text);
  }
  return true;
}

// The root the kept folders were made under, when they were made with `key`.
std::optional<std::string> kept_root(const fs::path& place, const std::string& key) {
  auto kept_key = platform::read_file(place / "key");
  if (!kept_key || *kept_key != key) return std::nullopt;
  auto root = platform::read_file(place / "root");
  if (!root) return std::nullopt;
  return *root;
}

// What an earlier build of the program kept is of no more use.
void forget_older(const fs::path& place) {
  const std::string name = place.filename().string();
  const std::string first = name.substr(0, name.rfind('.'));
  const std::string stem = first.substr(0, first.rfind('.') + 1);
  std::error_code failed;
  for (const fs::directory_entry& entry : fs::directory_iterator(place.parent_path(), failed)) {
    const std::string other = entry.path().filename().string();
    if (other.starts_with(stem) && !other.starts_with(first + "."))
      fs::remove_all(entry.path(), failed);
  }
}

// Kept whole or not at all: tests running at the same time may be making
// the same folders, and the first one to finish keeps its own.
void keep(const fs::path& place, const fs::path& root, const std::vector<fs::path>& folders,
          const std::string& key) {
  std::error_code failed;
  fs::create_directories(place.parent_path(), failed);
  std::string pattern = (place.parent_path() / ".making-XXXXXX").string();
  if (failed || ::mkdtemp(pattern.data()) == nullptr) return;
  const fs::path making = pattern;
  if (copy_folders(root, making, folders)) {
    ScratchFolder::write_file(making / "root", root.string());
    ScratchFolder::write_file(making / "key", key);
    fs::rename(making, place, failed);
    if (!failed) forget_older(place);
  }
  fs::remove_all(making, failed);
}

}  // namespace

bool make_once(const std::string& what, const fs::path& root, const std::vector<fs::path>& folders,
               const std::vector<fs::path>& rooted, const std::function<void()>& make) {
  // Beside the test programs, so that each test, which ctest runs in a
  // process of its own, finds what the first one made.
  const fs::path program = this_program();
  const fs::path kept_in = program.empty() ? fs::path() : program.parent_path() / "made-once";
  return make_once_in(kept_in, what, root, folders, rooted, make);
}

bool make_once_in(const fs::path& kept_in, const std::string& what, const fs::path& root,
                  const std::vector<fs::path>& folders, const std::vector<fs::path>& rooted,
                  const std::function<void()>& make) {
  // A root that holds any of them already is not what the first test had;
  // a program of the test's own on PATH (a fake git, one that logs its runs)
  // must see the runs that make them.
  const char* path = std::getenv("PATH");
  const bool own_programs =
      path != nullptr && std::string_view(path).find(root.string()) != std::string_view::npos;
  if (own_programs || std::ranges::any_of(folders, [&](const fs::path& folder) {
        return fs::exists(root / folder);
      })) {
    make();
    return false;
  }
  const auto place = kept_place(kept_in, what, root.string());
  if (!place) {
    make();
    return false;
  }
  if (auto old_root = kept_root(place->folder, place->key)) {
    if (copy_folders(place->folder, root, folders) && name_new_root(root, rooted, *old_root))
      return true;
    std::error_code ignored;
    for (const fs::path& folder : folders) fs::remove_all(root / folder, ignored);
  }
  const bool failed_before = ::testing::Test::HasFailure();
  make();
  if (!failed_before && !::testing::Test::HasFailure())
    keep(place->folder, root, folders, place->key);
  return false;
}

}  // namespace tarnel::testing
