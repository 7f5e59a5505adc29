/*
 * Builds a test setup of one server with one game and two computers that hold its key, and copies
 * a version from a local store to that server. The constructor starts the server first, because
 * the game's key and address come from it, and then writes both into each home. Uploading collects
 * the nodes of the commit's tree, then those of its file maps, feeds them and the file chunks
 * through one pack sender, and puts the commit record last.
 */
#include "support/tolva_server/hosted_team.h"

#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "ossel/content.h"
#include "ossel/head.h"
#include "ossel/local.h"
#include "platform/try.h"
#include "tolva_client/keys.h"
#include "tolva_client/packer.h"
#include "tree/prolly_node.h"
#include "workspace/atomic_write.h"
#include "workspace/journal/journal.h"

namespace tarnel::testing::tolva_server {
namespace {

namespace fs = std::filesystem;

// Starts from an empty key set, so the text written holds this game's key alone. A home that
// already exists is no error, and mode 0600 means read and write for the owner only.
TarnelResult<void> write_keys(const fs::path& home, const tolva_client::Address& game,
                              const std::string& key) {
  tolva_client::Keys keys;
  keys.set_key(game, key);
  std::error_code error;
  fs::create_directories(home, error);
  if (error) return std::unexpected(TarnelError::from(error));
  auto written = workspace::write_file_atomically(home / "tolva.json", keys.to_text(), false, 0600);
  if (!written) return std::unexpected(TarnelError::from(written.error()));
  return {};
}

// Every node of the trees under `roots`, read from the store's blocks.
TarnelResult<void> add_nodes(ossel::Ossel& from, std::vector<cas::Hash32> roots,
                             const tree::Layout& layout,
                             std::vector<std::pair<cas::Hash32, tree::SharedBytes>>& out) {
  // A node reached through two parents, or listed twice in the roots, is read and put out once.
  // The set lasts for one call only.
  std::unordered_set<cas::Hash32> seen;
  while (!roots.empty()) {
    const cas::Hash32 id = roots.back();
    roots.pop_back();
    if (!seen.insert(id).second) continue;
    auto bytes = TARNEL_TRY(from.store().blocks().get(id));
    if (!bytes) return std::unexpected(TarnelError::from(tree::TreeError::missing(id)));
    tree::Node node = TARNEL_TRY(tree::Node::decode(*bytes, layout));
    // Leaves add nothing to the stack: what their entries refer to, such as file maps and chunks,
    // is for the caller to collect.
    for (std::size_t i = 0; !node.is_leaf() && i < node.size(); ++i)
      roots.push_back(*node.child_id(i));
    out.emplace_back(id, *bytes);
  }
  return {};
}

// Gathers blocks into packs and sends a pack when the packer refuses the next block. Nothing is
// sent on destruction, so the caller must end with flush(). The client is held by reference and
// must outlive the sender.
class PackSender {
 public:
  explicit PackSender(const tolva_client::Tolva& client) : client_(client) {}

  TarnelResult<void> add(const cas::Hash32& id, std::span<const std::uint8_t> bytes) {
    if (packer_.add(id, bytes)) return {};
    TARNEL_TRY(flush());
    packer_.add(id, bytes);
    return {};
  }
  TarnelResult<void> flush() {
    if (packer_.entries() == 0) return {};
    // finish() uses the packer up, so a new one takes its place before the request goes out; the
    // sender then starts from an empty pack even if that request fails.
    auto [id, pack] = std::move(packer_).finish();
    packer_ = tolva_client::Packer();
    TARNEL_TRY(client_.put_pack(id, pack));
    return {};
  }

 private:
  const tolva_client::Tolva& client_;
  tolva_client::Packer packer_;
};

}  // namespace

HostedTeam::HostedTeam(const fs::path& root, bool tls, bool remember) {
  TolvaServer::Options options;
  options.remember = remember;
  if (tls) {
    fs::create_directories(root / "ca");
    ca_ = make_test_ca(root / "ca");
    // Without a CA no server is made, so ready() stays false.
    if (!ca_) return;
    options.cert_file = ca_->server_cert.string();
    options.key_file = ca_->server_key.string();
  }
  server_ = std::make_unique<TolvaServer>(options);
  server_->add_person({"ana", "Ana", "ana@example.com"});
  server_->make_game("team", "game", "ana");
  key_ = server_->game_key("team", "game");
  address_ = *tolva_client::Address::parse(server_->link("team", "game"));
  a = {root / "a-home", root / "a-game"};
  b = {root / "b-home", root / "b-game"};
  for (const Computer* computer : {&a, &b}) {
    fs::create_directories(computer->folder);
    // Dropping the server makes ready() false. The loop can still go on to the second computer,
    // because it needs only the key and address already stored in members.
    if (!write_keys(computer->home, address_, key_)) server_.reset();
  }
}

std::optional<fs::path> HostedTeam::ca_bundle() const {
  if (!ca_) return std::nullopt;
  return ca_->ca_cert;
}

void HostedTeam::use(const Computer& computer) {
  ::setenv("TARNEL_HOME", computer.home.c_str(), 1);
}

// The caller must pass the tree that belongs to `main`; the two are not checked against each other
// here.
TarnelResult<void> HostedTeam::make_hosted_folder(const fs::path& folder, const cas::Hash32& main,
                                                  const cas::Hash32& tree) const {
  TARNEL_TRY(ossel::write_head(folder, address_));
  ossel::Local local;
  local.main = main;
  local.at = main;
  TARNEL_TRY(local.save(folder));
  TARNEL_TRY(workspace::journal::Journal(folder, tree).save(true));
  return {};
}

TarnelResult<void> HostedTeam::upload(ossel::Ossel& from, const cas::Hash32& commit) {
  const ossel::Commit record = TARNEL_TRY(from.commit(commit));
  std::vector<std::pair<cas::Hash32, tree::SharedBytes>> nodes;
  TARNEL_TRY(add_nodes(from, {record.tree_root}, tree::kTreeLayout, nodes));
  std::vector<cas::FileSpec> specs;
  for (auto& [path, entry] : TARNEL_TRY(ossel::content::files_under(from, record.tree_root))) {
    if (entry.is_file()) specs.push_back(entry.as_file());
  }
  std::vector<cas::Hash32> maps;
  for (const cas::FileSpec& spec : specs) {
    if (spec.mapped && spec.size != 0) maps.push_back(spec.id);
  }
  // File maps are decoded with a different layout from the directory tree, so they need a walk of
  // their own.
  TARNEL_TRY(add_nodes(from, maps, tree::kFileMapLayout, nodes));

  std::shared_ptr<const tolva_client::Tolva> client = TARNEL_TRY(from.need_server());
  PackSender sender(*client);
  for (const auto& [id, bytes] : nodes) TARNEL_TRY(sender.add(id, *bytes));
  // Files can share chunks; a chunk that two specs name is read and sent once.
  std::unordered_set<cas::Hash32> sent;
  for (const cas::FileSpec& spec : specs) {
    for (const cas::ChunkRef& ref : TARNEL_TRY(from.chunks_of(spec))) {
      if (!sent.insert(ref.id).second) continue;
      auto chunk = TARNEL_TRY(from.store().chunk(ref.id));
      if (!chunk)
        return std::unexpected(TarnelError::from(workspace::WorkspaceError::chunk_nowhere(ref.id)));
      TARNEL_TRY(sender.add(ref.id, *chunk));
    }
  }
  // The last pack is usually only partly filled and goes out here, before the commit that depends
  // on its blocks.
  TARNEL_TRY(sender.flush());
  auto bytes = ossel::Commit::read_cached(from, commit);
  if (!bytes) return std::unexpected(TarnelError("the commit is not in the cache"));
  TARNEL_TRY(client->put_commit(commit, *bytes));
  return {};
}

}  // namespace tarnel::testing::tolva_server
