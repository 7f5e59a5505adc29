// Every request of the game and account clients, once each, through both
// carriers against the loopback server: plain HTTP to this computer, and
// HTTPS through the real curl program. The other tests look at each
// request's edges over one carrier; this one shows that nothing a request
// sends or reads depends on which carrier takes it.

#include <gtest/gtest.h>

#include "cas/blake3.h"
#include "support/sample_data.h"
#include "tolva_client/fetch.h"
#include "tolva_client/game_fixture.h"
#include "tolva_client/packer.h"

namespace tarnel::tolva_client::testing {
namespace {

using tarnel::testing::SampleKind;
using tarnel::testing::sample_bytes;
using tarnel::testing::tolva_server::Object;
using tarnel::testing::tolva_server::ReleaseRecord;

// Runs the clients' requests in two long scenarios, each carried out once over plain HTTP and once
// over HTTPS, as the bool parameter decides. The parameter is passed to the game server as its tls
// flag, and the clients are then built from that server's address and keys. Within a scenario the
// order matters, because later requests read, name or undo what earlier ones stored. Each run has
// a server of its own, so nothing carries over between them.
class EveryRequest : public ::testing::TestWithParam<bool> {
 protected:
  EveryRequest() : game(GetParam()) {}
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("curl");
    // When no test authority can be made, the fixture leaves its server pointer null, and the test
    // bodies use that pointer unchecked. A fatal failure here keeps them from running.
    TARNEL_REQUIRE_SERVER(game);
  }
  GameServer game;
};

// The parameter is the tls flag; the prefix puts the carrier's name into the test's name, so a
// failure says which of the two broke.
INSTANTIATE_TEST_SUITE_P(Plain, EveryRequest, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Curl, EveryRequest, ::testing::Values(true));

TEST_P(EveryRequest, GameRequests) {
  Tolva client = game.tolva();
  auto state = client.state();
  ASSERT_TRUE(state) << state.error();
  auto secret = client.lan_secret();
  ASSERT_TRUE(secret) << secret.error();
  EXPECT_TRUE(secret->has_value());

  auto held = client.lock("ana/feature", "Ana", false, {"a.png"});
  ASSERT_TRUE(held) << held.error();
  auto locks = std::get<LockReply::Locks>(held->value).locks;
  ASSERT_EQ(locks.size(), 1u);
  // The locks go back just as the server handed them out, and the reply has to list the same ones
  // as released.
  auto let_go = client.unlock("ana/feature", locks, false);
  ASSERT_TRUE(let_go) << let_go.error();
  EXPECT_EQ(std::get<LockReply::Locks>(let_go->value).locks, locks);

  Bytes chunk = sample_bytes(SampleKind::Text, 20000, 1);
  Bytes block = sample_bytes(SampleKind::Text, 3000, 2);
  cas::Hash32 chunk_id = cas::packframe::chunk_id(chunk);
  // A block's id is its bytes hashed together with a domain string, as the commit's is below with
  // another string. The strings have to stay exactly as they are, or the ids no longer match the
  // contents.
  cas::Hash32 block_id = cas::blake3::domain_hash("tarnel.ossel.prolly.leaf.v1", block);
  Packer packer;
  ASSERT_TRUE(packer.add(chunk_id, chunk));
  ASSERT_TRUE(packer.add(block_id, block));
  // Finishing consumes the packer, so both entries have to be added first.
  auto [pack_id, pack] = std::move(packer).finish();
  auto put_pack = client.put_pack(pack_id, pack);
  ASSERT_TRUE(put_pack) << put_pack.error();
  auto lacking = client.find_nodes_to_send({block_id});
  ASSERT_TRUE(lacking) << lacking.error();
  auto held_ids = client.find_at("/packs/check?for=send", {chunk_id, block_id});
  ASSERT_TRUE(held_ids) << held_ids.error();
  // Both ids are found although they were sent inside one pack and never by themselves.
  EXPECT_EQ(held_ids->size(), 2u);
  auto chunks = client.fetch_chunks({chunk_id});
  ASSERT_TRUE(chunks) << chunks.error();
  ASSERT_EQ(chunks->size(), 1u);
  // What comes back is compared with the bytes from before packing, so this covers the whole way
  // into the pack and out again.
  EXPECT_EQ(chunks->at(0).second, chunk);
  auto blocks = client.fetch_blocks({block_id});
  ASSERT_TRUE(blocks) << blocks.error();
  ASSERT_EQ(blocks->size(), 1u);
  EXPECT_EQ(blocks->at(0).second, block);

  std::string record = R"({"format":1})";
  Bytes record_bytes(record.begin(), record.end());
  cas::Hash32 commit_id = cas::blake3::domain_hash("tarnel.ossel.commit.v1", record_bytes);
  auto put_commit = client.put_commit(commit_id, record_bytes);
  ASSERT_TRUE(put_commit) << put_commit.error();
  auto commit = client.commit(commit_id);
  ASSERT_TRUE(commit) << commit.error();
  EXPECT_EQ(*commit, record_bytes);
  // This id is known to the server, but as a chunk. Asking for it as a commit succeeds with an
  // empty value, so "no such commit" is told apart from a failed request.
  auto unknown = client.commit(chunk_id);
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_FALSE(unknown->has_value());

  // The swap names the pack and the commit by id, so it comes after both have been put.
  SwapRequest request;
  request.ref_name = "refs/main";
  request.owner = "Ana";
  request.packs = {pack_id};
  request.new_commit = commit_id;
  auto swapped = client.swap(request);
  ASSERT_TRUE(swapped) << swapped.error();
  EXPECT_TRUE(std::holds_alternative<SwapOutcome::Swapped>(swapped->value));
  // State is asked for again, which shows that the server kept the move and did not merely report
  // it.
  EXPECT_EQ(client.state()->main_commit, commit_id);

  cas::Hash32 key = chunk_id;
  ASSERT_TRUE(client.keep_cached(true, key, Bytes{'o', 'k'}));
  auto cached = client.cached(true, {key, block_id});
  ASSERT_TRUE(cached) << cached.error();
  // Two keys are asked for and one was kept: the other is simply missing from the map, not an
  // error.
  EXPECT_EQ(*cached, (std::map<cas::Hash32, Bytes>{{key, Bytes{'o', 'k'}}}));

  ReleaseRecord released{block_id, 2, 5, "Build", *Json::parse(R"({"channel":"beta","targets":{}})")};
  game.server->publish_release("team", "game", "beta", released);
  // The key is the id of the chunk already in the pack, but the bytes differ from it. Getting 1,
  // 2, 3 back below therefore shows which of the two sources answered.
  game.server->put_object("team", "game", key, Object{0, 3, Bytes{1, 2, 3}});
  auto on_beta = client.release("beta");
  ASSERT_TRUE(on_beta) << on_beta.error();
  ASSERT_TRUE(on_beta->has_value());
  EXPECT_EQ((*on_beta)->number, 2u);
  // A part put for the release comes first; the others come out of the
  // packs sent before, and what is in neither is absent.
  auto parts = client.objects("beta", {key, block_id, commit_id});
  ASSERT_TRUE(parts) << parts.error();
  ASSERT_EQ(parts->parts.size(), 2u);
  EXPECT_EQ(parts->parts[0].stored, (Bytes{1, 2, 3}));
  // Parts arrive in stored form, so the block must be unpacked with its entry before it can be
  // compared.
  EXPECT_EQ(tolva_client::unpack_block(parts->parts[1].entry, parts->parts[1].stored), block);
  // The commit record was put by its own request and went into no pack, so it is reported as
  // absent.
  EXPECT_EQ(parts->absent, std::vector<cas::Hash32>{commit_id});
}

TEST_P(EveryRequest, AccountAndSignInRequests) {
  Server owner = game.account();
  auto me = owner.me();
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(me->person.id, "ana");

  auto invited = owner.invite("team", "maker", std::nullopt, std::nullopt);
  ASSERT_TRUE(invited) << invited.error();
  auto guest = owner.invite("team", "player", "game", std::nullopt);
  ASSERT_TRUE(guest) << guest.error();
  // A second person on the same server, since an invitation made by the owner needs somebody else
  // to redeem it.
  Server bo(game.server->base(), game.server->add_person({"bo", "Bo", "bo@example.com"}), kTestTimeLimit);
  auto redeemed = bo.redeem(invited->invite);
  ASSERT_TRUE(redeemed) << redeemed.error();
  EXPECT_TRUE(redeemed->used);
  // The same person redeems both invitations and so becomes a member of the team and a guest of
  // the game.
  ASSERT_TRUE(bo.redeem(guest->invite));
  auto pending = owner.invite("team", "maker", std::nullopt, "cy@example.com");
  ASSERT_TRUE(pending) << pending.error();
  // Cancelling this one is what leaves the list of open invitations empty when the team is read
  // below.
  auto cancelled = owner.cancel_invite("team", pending->id);
  ASSERT_TRUE(cancelled) << cancelled.error();

  auto changed = owner.set_role("team", "bo", "owner");
  ASSERT_TRUE(changed) << changed.error();
  auto guest_changed = owner.set_guest_role("team", "game", "bo", "maker");
  ASSERT_TRUE(guest_changed) << guest_changed.error();
  auto team = owner.team("team");
  ASSERT_TRUE(team) << team.error();
  // Ana and Bo are the two members; Bo is counted once more among the guests.
  EXPECT_EQ(team->members.size(), 2u);
  EXPECT_EQ(team->guests.size(), 1u);
  EXPECT_TRUE(team->invites.empty());
  auto guest_gone = owner.remove_guest("team", "game", "bo");
  ASSERT_TRUE(guest_gone) << guest_gone.error();
  auto member_gone = owner.remove_member("team", "bo");
  ASSERT_TRUE(member_gone) << member_gone.error();
  auto made = owner.make_game("team", "second");
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(made->made);

  // Signing in starts without a session, so this client has an empty token.
  Server anonymous(game.server->base(), "", kTestTimeLimit);
  auto device = anonymous.device("ana-laptop");
  ASSERT_TRUE(device) << device.error();
  auto waiting = anonymous.token_for_device(device->device_code);
  ASSERT_FALSE(waiting);
  // Until somebody approves, the poll is answered with an error whose code means "ask again", not
  // that signing in failed.
  EXPECT_EQ(waiting.error().code, "authorization_pending");
  // Approval goes by the user code, while the waiting client polls with the device code; both come
  // from the same reply.
  game.server->approve_device(device->user_code, "ana");
  auto signed_in = anonymous.token_for_device(device->device_code);
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_EQ(signed_in->person.id, "ana");
  // The new token gets its own client, so the logout ends that session and the check after it uses
  // the very token that was ended.
  Server laptop(game.server->base(), signed_in->token, kTestTimeLimit);
  auto out = laptop.logout(Ending{Ending::This{}});
  ASSERT_TRUE(out) << out.error();
  EXPECT_FALSE(laptop.me()) << "the ended session no longer signs in";
}

}  // namespace
}  // namespace tarnel::tolva_client::testing
