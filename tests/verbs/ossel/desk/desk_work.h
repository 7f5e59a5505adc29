#pragma once
// A piece of work in progress on B's folder for the tests of saving, and
// the steps around a save that other operations take in the product: the
// folder laid as a version with its clash files, a work started, and a
// teammate's version combined into the work. The lay here is the test's
// own and writes plainly; laying itself is tested where it is built.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ossel/combine/folder_copy.h"
#include "ossel/content.h"
#include "platform/file_status.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ossel/desk/other_copy.h"
#include "verbs/ossel/desk/record.h"
#include "workspace/atomic_write.h"

namespace tarnel::verbs::ossel::desk::testing {

namespace content = tarnel::ossel::content;

inline std::string text_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// The folder's file as the folder shows `clash`: its bytes, or nothing.
inline std::optional<platform::Bytes> clash_copy(Desk& desk, const Clash& clash) {
  auto copy = tarnel::ossel::combine::clash_in_folder(desk.ossel, clash);
  EXPECT_TRUE(copy) << copy.error();
  if (!copy) return std::nullopt;
  namespace fc = tarnel::ossel::combine::folder_copy;
  if (auto* file = std::get_if<fc::File>(&*copy)) return content::read_whole(desk.ossel, file->spec).value();
  if (auto* bytes = std::get_if<fc::Bytes>(&*copy)) return bytes->bytes;
  return std::nullopt;
}

// Writes a file into the folder, its time well in the past so that its
// journal stamp is never racy.
inline void write_aged(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  std::filesystem::create_directories(file.parent_path());
  ASSERT_TRUE(workspace::write_file_atomically(file, bytes, false));
  std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(30));
}

// Makes the folder hold exactly the version `root` with its clash files,
// and the journal stand on it.
inline void lay_by_hand(Desk& desk, const cas::Hash32& root, std::span<const Clash> clashes) {
  std::set<std::string> laid;
  auto entries = content::files_under(desk.ossel, root);
  ASSERT_TRUE(entries) << entries.error();
  for (auto& [path, entry] : *entries) {
    std::optional<platform::Bytes> bytes;
    if (entry.is_file()) {
      bytes = content::read_whole(desk.ossel, entry.as_file()).value();
    } else {
      auto clash = std::ranges::find(clashes, path, &Clash::path);
      ASSERT_NE(clash, clashes.end()) << path;
      bytes = clash_copy(desk, *clash);
    }
    const std::filesystem::path file = desk.ossel.folder() / path;
    if (!bytes) {
      std::filesystem::remove(file);
      desk.journal.forget(path);
      continue;
    }
    write_aged(file, *bytes);
    const cas::FileSpec spec = desk.ossel.spec_of_file(path).value().value();
    ASSERT_TRUE(desk.journal.record(path, spec, workspace::journal::Stamp::of(*platform::status_no_follow(file))));
    laid.insert(path);
  }
  std::vector<std::string> stale;
  for (const auto& [path, entry] : desk.journal.files())
    if (!laid.contains(path)) stale.push_back(path);
  for (const std::string& path : stale) {
    std::filesystem::remove(desk.ossel.folder() / path);
    desk.journal.forget(path);
  }
  desk.journal.set_base(root);
}

// Starts a work named `name` on the folder's tip and saves the state.
inline void start_work(Desk& desk, const std::string& name, const std::string& title) {
  tarnel::ossel::Work work;
  work.title = title;
  work.base = desk.local.tip();
  desk.local.works[name] = work;
  desk.local.work = name;
  ASSERT_TRUE(desk.save_local_state("start"));
}

// Combines the teammate's commit `theirs` into the work as catching up with
// main does; gives the combine's id.
inline cas::Hash32 combine_in(Desk& desk, const std::string& name, const cas::Hash32& theirs_id) {
  const cas::Hash32 base = desk.work_named(name).value()->base;
  auto combined = combine_into_work(desk, name, base, theirs_id, theirs_id, "Bring in the latest from main");
  EXPECT_TRUE(combined) << combined.error();
  return desk.local.tip();
}

}  // namespace tarnel::verbs::ossel::desk::testing
