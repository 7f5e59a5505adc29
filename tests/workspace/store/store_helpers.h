#pragma once
// Small steps the store tests share: a store in a scratch folder, content
// added and read back, Packframes made by hand.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cas/packframe.h"
#include "platform/bytes.h"
#include "support/sample_data.h"
#include "support/scratch_folder.h"
#include "workspace/store/adding.h"
#include "workspace/store/store.h"

namespace tarnel::workspace::store::testing {

using Bytes = platform::Bytes;

inline std::shared_ptr<Store> open_store(const std::filesystem::path& root, bool sync = false) {
  auto store = Store::open_at(root, sync);
  EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().to_string());
  return store ? *store : nullptr;
}

// Stores the bytes as one file in a batch of their own.
inline cas::FileSpec add_bytes(Store& store, std::span<const std::uint8_t> content,
                               std::uint16_t mode = cas::kModePlain) {
  Adding adding = store.adding();
  auto spec = adding.bytes(content, mode);
  EXPECT_TRUE(spec.has_value()) << (spec ? "" : spec.error().to_string());
  auto finished = std::move(adding).finish();
  EXPECT_TRUE(finished.has_value()) << (finished ? "" : finished.error().to_string());
  return spec ? *spec : cas::FileSpec{};
}

inline std::expected<Bytes, WorkspaceError> read_back(Store& store, const cas::FileSpec& spec) {
  Bytes out;
  auto written = store.write_file(spec, [&](std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return std::error_code();
  });
  if (!written) return std::unexpected(written.error());
  return out;
}

struct HandMadePack {
  Bytes bytes;
  cas::Hash32 id;
  std::vector<cas::packframe::Entry> entries;
  std::vector<Bytes> chunks;
};

// A Packframe of `count` chunks of a few hundred bytes each, from a seed.
inline HandMadePack make_pack(std::uint64_t seed, int count) {
  HandMadePack pack;
  cas::packframe::Writer writer;
  for (int i = 0; i < count; ++i) {
    pack.chunks.push_back(tarnel::testing::sample_bytes(
        tarnel::testing::SampleKind::Random, 300 + static_cast<std::size_t>(i), seed * 1000 + i));
    EXPECT_TRUE(writer.add(pack.chunks.back(), cas::packframe::Transform::Raw).has_value());
  }
  pack.entries = writer.entries();
  auto finished = std::move(writer).finish();
  pack.bytes = std::move(finished.bytes);
  pack.id = finished.id;
  return pack;
}

// A fresh store in a scratch folder, at folder / "cas".
class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store = open_store(root())); }
  std::filesystem::path root() const { return folder / "cas"; }

  tarnel::testing::ScratchFolder folder;
  std::shared_ptr<Store> store;
};

inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

}  // namespace tarnel::workspace::store::testing
