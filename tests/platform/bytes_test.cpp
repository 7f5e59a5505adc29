/*
 * Holds Bytes to the behaviour of a std::vector of the same bytes, by making the same random edits
 * to both and by comparing their ordering over pairs of sample values. The remaining tests spell
 * out expected results for growth without set contents, inserting a buffer into itself, building
 * from stream iterators, and moves that hand the storage over.
 */
#include "platform/bytes.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tarnel::platform {
namespace {

using Model = std::vector<std::uint8_t>;

void expect_same(const Bytes& bytes, const Model& model) {
  // The sizes must match before std::equal runs, since it reads as many model bytes as the buffer
  // has. A failed ASSERT leaves only this helper, so the caller has to look for the failure
  // itself.
  ASSERT_EQ(bytes.size(), model.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), model.begin()));
  EXPECT_GE(bytes.capacity(), bytes.size());
}

// Random edits applied to a buffer and to a vector must leave the two equal:
// the buffer promises a vector's behaviour for everything a vector does.
TEST(Bytes, FollowsAVectorThroughRandomEdits) {
  // The fixed seed makes a failing run repeat step for step.
  std::mt19937 random(7);
  Bytes bytes;
  Model model;
  for (int step = 0; step < 20000; ++step) {
    // Gives 0 to n with both ends included, so a position picked from the size can also be the
    // end, and an empty model yields 0.
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % (n + 1)); };
    const auto value = static_cast<std::uint8_t>(random());
    switch (random() % 9) {
      case 0:
        bytes.push_back(value);
        model.push_back(value);
        break;
      case 1: {
        const std::size_t n = pick(300);
        bytes.resize(n);
        model.resize(n);
        break;
      }
      case 2: {
        const std::size_t at = pick(model.size()), n = pick(40);
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), n, value);
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), n, value);
        break;
      }
      case 3: {
        const std::size_t at = pick(model.size());
        const Model source(pick(50), value);
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), source.begin(), source.end());
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), source.begin(), source.end());
        break;
      }
      case 4: {
        // The range may be empty but stays inside the buffer: with 10 bytes and first at 4, last
        // falls between 4 and 10.
        const std::size_t first = pick(model.size()), last = first + pick(model.size() - first);
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.begin() + static_cast<std::ptrdiff_t>(last));
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(first), model.begin() + static_cast<std::ptrdiff_t>(last));
        break;
      }
      case 5:
        // Popping from an empty vector is undefined, so the step is skipped for both.
        if (!model.empty()) {
          bytes.pop_back();
          model.pop_back();
        }
        break;
      case 6: {
        // Copying and moving back must change nothing, so the model is left as it is; the same
        // goes for shrinking below.
        Bytes copy = bytes;
        bytes = std::move(copy);
        break;
      }
      case 7:
        bytes.shrink_to_fit();
        break;
      default: {
        const std::size_t n = pick(200);
        bytes.resize(n, value);
        model.resize(n, value);
      }
    }
    expect_same(bytes, model);
    // Stops at the first difference, as the two would go on differing in later steps and bury the
    // edit that caused it.
    if (HasFailure()) return;
  }
}

TEST(Bytes, ResizeForOverwriteKeepsTheBytesBeforeIt) {
  Bytes bytes{1, 2, 3};
  // Only the first three bytes have known values after this; the rest may hold anything, so they
  // are not compared.
  bytes.resize_for_overwrite(1 << 20);
  ASSERT_EQ(bytes.size(), 1u << 20);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[2], 3);
  bytes.resize_for_overwrite(2);
  EXPECT_EQ(bytes, (Bytes{1, 2}));
}

TEST(Bytes, InsertsItsOwnBytes) {
  Bytes bytes{1, 2, 3};
  // With the spare room given up, the insert is likely to need new storage while its source still
  // lies in the old.
  bytes.shrink_to_fit();
  bytes.insert(bytes.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(bytes, (Bytes{1, 2, 3, 1, 2, 3}));
  // The source, positions 3 to 5 holding 1, 2, 3, lies behind the insertion point and shifts as
  // room is made. The result is 1, then 1, 2, 3, then the old tail 2, 3, 1, 2, 3.
  bytes.insert(bytes.begin() + 1, bytes.begin() + 3, bytes.end());
  EXPECT_EQ(bytes, (Bytes{1, 1, 2, 3, 2, 3, 1, 2, 3}));
}

TEST(Bytes, BuildsFromOtherRanges) {
  const std::string text = "abc";
  EXPECT_EQ(Bytes(text.begin(), text.end()), (Bytes{'a', 'b', 'c'}));
  std::istringstream stream("xyz");
  // These iterators can be read only once, so the length cannot be counted beforehand.
  const Bytes read{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  EXPECT_EQ(read, (Bytes{'x', 'y', 'z'}));
  Bytes middle{1, 9};
  std::istringstream more("ab");
  middle.insert(middle.begin() + 1, std::istreambuf_iterator<char>(more), std::istreambuf_iterator<char>());
  EXPECT_EQ(middle, (Bytes{1, 'a', 'b', 9}));
  EXPECT_EQ(Bytes(3), (Bytes{0, 0, 0}));
  // Two plain integers must be taken as a count and a value, not as a pair of iterators; with
  // braces they would be the two bytes 2 and 7.
  EXPECT_EQ(Bytes(2, 7), (Bytes{7, 7}));
}

TEST(Bytes, OrdersAsAVectorDoes) {
  // The samples include prefixes, where the shorter sorts first, a longer value that sorts before
  // a shorter one ({0, 255} before {1}), and 255, which would sort below 1 if bytes were compared
  // as signed.
  const std::vector<Model> models = {{}, {0}, {0, 0}, {1}, {0, 255}, {255}, {1, 2, 3}, {1, 2}, {1, 3}};
  for (const Model& a : models) {
    for (const Model& b : models) {
      const Bytes x(a.begin(), a.end()), y(b.begin(), b.end());
      EXPECT_EQ(x < y, a < b);
      EXPECT_EQ(x == y, a == b);
    }
  }
  std::map<Bytes, int> keyed{{Bytes{2}, 2}, {Bytes{}, 0}, {Bytes{1, 5}, 1}};
  EXPECT_EQ(keyed.begin()->second, 0);
  EXPECT_EQ(keyed.rbegin()->second, 2);
}

TEST(Bytes, MovesLeaveTheSourceEmpty) {
  Bytes source{4, 5};
  const std::uint8_t* storage = source.data();
  Bytes target(std::move(source));
  // The same address shows that the storage changed hands and was not copied.
  EXPECT_EQ(target.data(), storage);
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
  source = std::move(target);
  EXPECT_EQ(source, (Bytes{4, 5}));
  EXPECT_THROW((void)source.at(2), std::out_of_range);
}

}  // namespace
}  // namespace tarnel::platform
