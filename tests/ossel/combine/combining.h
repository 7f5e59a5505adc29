#pragma once
// A hosted game's handle with its per-user store for the combining tests:
// versions stored from texts or real engine files, trees written from them,
// and git's own three-way text merge as the oracle of a clash file.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ossel/combine/versions.h"
#include "ossel/content.h"
#include "ossel/ossel.h"
#include "ossel/two_computers.h"
#include "support/scene_text.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"

namespace tarnel::ossel::testing {

using tarnel::testing::replaced;

inline platform::Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
inline std::string text_of(const platform::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

class Combining : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TEAM(computers_);
    handle_.emplace(computers_.open_on(computers_.team.a));
    empty_ = TwoComputers::empty_tree(*handle_);
  }

  Ossel& handle() { return *handle_; }

  cas::FileSpec stored(std::string_view path, std::string_view text,
                       std::uint16_t mode = combine::kPlainFileMode) {
    auto spec = combine::store_bytes(handle(), path, bytes_of(text), mode);
    EXPECT_TRUE(spec) << spec.error();
    return spec.value_or(cas::FileSpec{});
  }

  std::string read(const std::optional<cas::FileSpec>& spec) {
    if (!spec) return "(no file)";
    auto bytes = content::read_whole(handle(), *spec);
    EXPECT_TRUE(bytes) << bytes.error();
    return text_of(bytes.value_or(platform::Bytes{}));
  }

  // A tree of the files, with the clash records' paths in clash.
  cas::Hash32 tree_of(const std::map<std::string, std::optional<cas::FileSpec>>& files,
                      std::span<const Clash> clashes = {}) {
    auto root = content::write_entries(handle(), empty_, files, clashes);
    EXPECT_TRUE(root) << root.error();
    return root.value_or(empty_);
  }

  // A file this store and the server never held: combining must not read it.
  static cas::FileSpec never_stored(std::uint64_t size, std::uint8_t salt = 1) {
    cas::FileSpec spec;
    spec.id.bytes.fill(salt);
    spec.size = size;
    return spec;
  }

  // What `git merge-file -p -L yours -L base -L theirs` writes.
  std::string git_merge_file(std::string_view base, std::string_view mine, std::string_view theirs) {
    computers_.scratch.write("oracle/base", base);
    computers_.scratch.write("oracle/mine", mine);
    computers_.scratch.write("oracle/theirs", theirs);
    const auto in = [&](const char* name) {
      return tarnel::testing::shell_quote((computers_.scratch / "oracle" / name).string());
    };
    return tarnel::testing::shell_output("git merge-file -p -L yours -L base -L theirs " + in("mine") + " " +
                                         in("base") + " " + in("theirs"));
  }

  TwoComputers computers_;
  std::optional<Ossel> handle_;
  cas::Hash32 empty_;
};

}  // namespace tarnel::ossel::testing
