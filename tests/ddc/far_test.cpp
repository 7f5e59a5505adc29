#include <gtest/gtest.h>

#include <thread>

#include "ddc/far.h"

namespace tarnel::ddc {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<const tolva_client::Tolva> a_client() {
  auto address = tolva_client::Address::parse("http://127.0.0.1:9/team/game");
  EXPECT_TRUE(address);
  return std::make_shared<const tolva_client::Tolva>(*address, "key");
}

std::string said(const Far& far) {
  Json stats = Json::object();
  far.add_stats(stats);
  const Json* words = stats.get("server_said");
  return words && words->as_str() ? std::string(*words->as_str()) : "";
}

TEST(DdcFar, WithoutAServerNothingIsKeptOrWaitedFor) {
  Far far(nullptr, 3s);
  far.queue(cas::Hash32{}, 10);
  const auto started = std::chrono::steady_clock::now();
  const SendCounts counts = far.send_all(10s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(counts.left, 0U);
  EXPECT_EQ(counts.given_up, 0U);
  Json stats = Json::object();
  far.add_stats(stats);
  EXPECT_EQ(stats.to_string(), R"({"server":"none","to_be_sent":0,"peers":0})");
  EXPECT_FALSE(far.can_ask());
}

TEST(DdcFar, AFailureKeepsTheServerAwayAndItsWordsUntilASuccess) {
  Far far(a_client(), 3s);
  EXPECT_TRUE(far.is_up());
  EXPECT_TRUE(far.can_ask());
  far.fail_with(tolva_client::TolvaError::server(401, "unauthorized", "No."));
  EXPECT_TRUE(far.is_away());
  EXPECT_FALSE(far.is_up());
  EXPECT_FALSE(far.can_ask());
  const std::string first = said(far);
  EXPECT_FALSE(first.empty());
  // A second failure while away changes nothing, not even the words.
  far.mark_away("something else", 2s);
  EXPECT_EQ(said(far), first);
  far.mark_up();
  EXPECT_TRUE(far.is_up());
  EXPECT_EQ(said(far), "");
}

TEST(DdcFar, AFlushDoesNotSitOutABackOff) {
  Far far(a_client(), 3s);
  far.mark_away("it takes too long to answer", 2s);
  ASSERT_TRUE(far.is_away());
  // Nothing is queued and no sender runs: the flush returns at once.
  const SendCounts counts = far.send_all(5s);
  EXPECT_EQ(counts.left, 0U);
  EXPECT_TRUE(far.is_up());
}

TEST(DdcFar, BatchesAreTakenWhenDueAndFailedOnesGoBackInOrder) {
  Far far(a_client(), 3s);
  std::vector<cas::Hash32> keys(3);
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i].bytes[0] = static_cast<std::uint8_t>(i + 1);
  for (const auto& key : keys) far.queue(key, 100);
  // Not due yet: three records wait for 2 s of quiet.
  const auto started = std::chrono::steady_clock::now();
  auto batch = far.take_batch();
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(batch);
  EXPECT_GE(waited, 1800ms);
  ASSERT_EQ(batch->size(), 3U);

  Outcome outcome;
  outcome.done.emplace_back(keys[1], std::vector<std::uint8_t>{});
  outcome.given_up = 1;
  outcome.failure = tolva_client::TolvaError::unreachable("down");
  far.end_batch(*batch, outcome);
  Json stats = Json::object();
  far.add_stats(stats);
  EXPECT_EQ(stats.get("to_be_sent")->as_i64(), 2);

  // A flush takes what is queued at once, in the order it was queued.
  std::optional<std::vector<Queued>> again;
  std::thread sender([&] {
    again = far.take_batch();
    Outcome fine;
    for (const auto& [key, size] : *again) fine.done.emplace_back(key, std::vector<std::uint8_t>{});
    far.end_batch(*again, fine);
  });
  const SendCounts counts = far.send_all(10s);
  sender.join();
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 2U);
  EXPECT_EQ((*again)[0].first, keys[0]);
  EXPECT_EQ((*again)[1].first, keys[2]);
  EXPECT_EQ(counts.left, 0U);
  EXPECT_EQ(counts.given_up, 1U);
  EXPECT_EQ(far.send_all(1s).given_up, 0U);
}

// A flush that runs out of time while a batch hangs on the server counts
// every record of that batch as left, not the batch as one.
TEST(DdcFar, ABatchStillOutCountsAsItsRecords) {
  Far far(a_client(), 3s);
  std::vector<cas::Hash32> keys(9);
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i].bytes[0] = static_cast<std::uint8_t>(i + 1);
  for (std::size_t i = 0; i < 7; ++i) far.queue(keys[i], 100);
  std::optional<std::vector<Queued>> hanging;
  std::thread sender([&] { hanging = far.take_batch(); });
  // The flush makes the batch due at once; the server never answers it.
  const SendCounts first = far.send_all(300ms);
  sender.join();
  ASSERT_TRUE(hanging);
  ASSERT_EQ(hanging->size(), 7U);
  EXPECT_EQ(first.left, 7U);
  // Queued meanwhile, two more are left beside the seven out.
  far.queue(keys[7], 100);
  far.queue(keys[8], 100);
  EXPECT_EQ(far.send_all(100ms).left, 9U);
  Outcome fine;
  for (const auto& [key, size] : *hanging) fine.done.emplace_back(key, std::vector<std::uint8_t>{});
  far.end_batch(*hanging, fine);
  EXPECT_EQ(far.send_all(0ms).left, 2U);
}

TEST(DdcFar, AStoppedSenderTakesNothingMore) {
  Far far(a_client(), 3s);
  far.queue(cas::Hash32{}, 1);
  far.stop();
  EXPECT_FALSE(far.take_batch());
}

}  // namespace
}  // namespace tarnel::ddc
