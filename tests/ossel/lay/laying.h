#pragma once
// A hosted folder to lay versions into: versions are made from maps of path
// to text, and the folder is compared with them file by file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ossel/content.h"
#include "ossel/hosted_folder.h"
#include "ossel/lay/lay.h"
#include "ossel/lay/moving.h"
#include "ossel/lay/recover.h"
#include "platform/file_io.h"
#include "platform/file_status.h"

namespace tarnel::ossel::testing {

using Files = std::map<std::string, std::string>;
namespace fs = std::filesystem;

// The folder and its helpers; a test with a table of cases makes one per
// case.
class LayFolder {
 public:
  Ossel& handle() { return hosted_.handle(); }
  fs::path folder() const { return hosted_.folder(); }

  // A version holding exactly `files`.
  cas::Hash32 version_of(const Files& files) {
    std::map<std::string, std::optional<std::string>> texts(files.begin(), files.end());
    return hosted_.version(texts);
  }
  // `root` with one path's stored file given another mode.
  cas::Hash32 with_mode(const cas::Hash32& root, const std::string& path, std::uint16_t mode) {
    cas::FileSpec spec = content::file_at(handle(), root, path).value().value();
    spec.mode = mode;
    return content::write_entries(handle(), root, {{path, spec}}, {}).value();
  }

  // The stored form of `text` at `path`.
  std::optional<cas::FileSpec> spec_of(const std::string& path, const std::string& text) {
    return content::file_at(handle(), version_of({{path, text}}), path).value();
  }
  // A binary clash of art.png ("base", "mine", "theirs") and a text clash of
  // notes.txt with the three texts given, in path order.
  std::vector<Clash> art_and_notes_clashes(const std::string& base, const std::string& mine,
                                           const std::string& theirs) {
    Clash art;
    art.path = "art.png";
    art.kind = ClashKind::Uncombinable;
    art.base = spec_of("art.png", "base");
    art.mine = spec_of("art.png", "mine");
    art.theirs = spec_of("art.png", "theirs");
    Clash notes;
    notes.path = "notes.txt";
    notes.kind = ClashKind::SameLines;
    notes.base = spec_of("notes.txt", base);
    notes.mine = spec_of("notes.txt", mine);
    notes.theirs = spec_of("notes.txt", theirs);
    return {art, notes};
  }

  Journal journal() { return hosted_.journal(); }

  TarnelResult<void> lay(const cas::Hash32& root, std::span<const Clash> clashes = {}) {
    Journal loaded = journal();
    return handle().lay(loaded, root, clashes, FetchProgress());
  }
  TarnelResult<void> lay_watched_to(const cas::Hash32& root, const LayWatch& watch) {
    Journal loaded = journal();
    return lay_watched(handle(), loaded, root, {}, FetchProgress(), watch);
  }
  // The opening's recovery with the folder's commit standing on `tip`.
  TarnelResult<void> recover(const cas::Hash32& tip) {
    Journal loaded = journal();
    return recover_from_cut_lay(handle(), loaded, tip);
  }

  std::optional<std::string> read(const std::string& path) const {
    auto text = platform::read_file(folder() / path);
    if (!text) return std::nullopt;
    return *text;
  }
  void write(const std::string& path, std::string_view text) { hosted_.write(path, text); }

  // Every regular file of the folder outside `.tarnel`, by path.
  Files folder_files() const {
    Files files;
    for (auto it = fs::recursive_directory_iterator(folder()); it != fs::end(it); ++it) {
      const std::string path = fs::relative(it->path(), folder()).string();
      if (path == ".tarnel") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file()) files[path] = *read(path);
    }
    return files;
  }

  // The temporary files left in `.tarnel`.
  std::vector<std::string> temp_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder() / ".tarnel")) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
  }

  bool has_record() const { return fs::exists(folder() / ".tarnel/moving"); }
  bool has_journal_copy() const { return fs::exists(folder() / ".tarnel/journal-before"); }

  mode_t permissions(const std::string& path) const {
    return platform::status_no_follow(folder() / path).value().permissions;
  }

  HostedFolder hosted_;
};

class Laying : public ::testing::Test, public LayFolder {};

}  // namespace tarnel::ossel::testing
