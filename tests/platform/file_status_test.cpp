#include "platform/file_status.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>

#include "support/scratch_folder.h"

namespace tarnel::platform {
namespace {

namespace fs = std::filesystem;

// The kind a listing tells costs no status read, so it must say what a
// status read would: a link stays a link, whatever it points at.
TEST(FolderListing, TellsEachEntrysKindAsItsStatusWould) {
  testing::ScratchFolder folder;
  folder.write("file", "x");
  folder.make_folder("folder");
  fs::create_directory_symlink("folder", folder / "link_to_folder");
  fs::create_symlink("nowhere", folder / "dangling");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  const std::map<std::string, EntryKind> expected = {{"file", EntryKind::File},
                                                     {"folder", EntryKind::Folder},
                                                     {"link_to_folder", EntryKind::Link},
                                                     {"dangling", EntryKind::Link},
                                                     {"pipe", EntryKind::Other}};

  auto listing = FolderListing::open(folder.path());
  ASSERT_TRUE(listing);
  std::map<std::string, std::optional<EntryKind>> listed;
  for (;;) {
    auto entry = listing->next_entry();
    ASSERT_TRUE(entry);
    if (entry->name.empty()) break;
    listed.emplace(entry->name, entry->kind);
  }
  ASSERT_EQ(listed.size(), expected.size());
  for (const auto& [name, kind] : expected) {
    ASSERT_TRUE(listed.contains(name)) << name;
    EXPECT_EQ(status_in(listing->fd(), name.c_str())->kind, kind) << name;
    // A file system that does not tell kinds leaves them missing, never wrong.
    if (listed[name]) {
      EXPECT_EQ(*listed[name], kind) << name;
    }
  }
}

}  // namespace
}  // namespace tarnel::platform
