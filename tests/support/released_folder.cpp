/*
 * Turns a folder on disk into the objects of one release and hands them to the test server. File
 * contents and link texts go up at once as chunks, while the nodes of file maps and of the release
 * tree gather in an in-memory store. When the tree is finished, the store is uploaded too, and the
 * release record that names the tree's root is published last. The ids met on the way are returned
 * in `Published`, so a test can find a given object again.
 */
#include "support/released_folder.h"

#include <algorithm>
#include <map>

#include "cas/packframe.h"
#include "platform/file_io.h"
#include "tree/conflict.h"
#include "tree/file_map.h"
#include "tree/prolly_tree.h"

namespace tarnel::testing {

namespace fs = std::filesystem;

namespace {

// A block store that remembers every block put, to hand them to the server.
class KeptBlocks : public tree::BlockStore {
 public:
  // A missing block is an empty optional, not an error. A found one is handed out as a copy, so
  // the caller's bytes do not depend on the map.
  tree::TreeResult<std::optional<tree::SharedBytes>> get(const cas::Hash32& id) override {
    auto found = blocks.find(id);
    if (found == blocks.end()) return std::optional<tree::SharedBytes>{};
    return std::optional<tree::SharedBytes>(std::make_shared<const tree::Bytes>(found->second));
  }
  tree::TreeResult<bool> has(const cas::Hash32& id) override { return blocks.contains(id); }
  // A second put of the same id keeps the first bytes, so equal nodes from several file maps are
  // stored once.
  tree::TreeResult<void> put(const cas::Hash32& id, tree::ByteView bytes) override {
    blocks.try_emplace(id, bytes.begin(), bytes.end());
    return {};
  }
  std::map<cas::Hash32, tree::Bytes> blocks;
};

// Uploads one piece under the id of its raw bytes and notes that id in `published.chunks`. Equal
// pieces give the same id, which then stands in the list more than once.
cas::Hash32 put_chunk(tolva_server::TolvaServer& server, const ReleasedFolder& how, std::span<const std::uint8_t> raw,
                      Published& published) {
  cas::Hash32 id = cas::packframe::chunk_id(raw);
  // A piece of exactly 4096 bytes stays raw; from 4097 on it is compressed.
  auto transform = raw.size() > 4096 ? cas::packframe::Transform::Zstd : cas::packframe::Transform::Raw;
  auto stored = cas::packframe::encode(raw, transform);
  tolva_server::Object object;
  object.transform = static_cast<std::uint8_t>(transform);
  // The length before the transform, which for a compressed piece differs from the size of
  // `stored`.
  object.raw_len = static_cast<std::uint32_t>(raw.size());
  object.stored = std::move(*stored);
  server.put_object(how.org, how.game, id, std::move(object));
  published.chunks.push_back(id);
  return id;
}

}  // namespace

// `kind` is the key of the single target, so the defaults give `targets` one entry, "linux", with
// its prefix, launch file and arguments.
Json release_record_of(const ReleasedFolder& how) {
  Json args = Json::array();
  for (const auto& arg : how.args) args.if_array()->push_back(Json(arg));
  Json target = Json::obj({{"prefix", Json(how.prefix)}, {"launch", Json(how.launch)}, {"args", args}});
  return Json::obj({{"channel", Json(how.channel)},
                    {"targets", Json::obj({{how.kind, target}})},
                    {"public", Json(how.is_public)}});
}

Published publish_folder(tolva_server::TolvaServer& server, const fs::path& folder, const ReleasedFolder& how) {
  Published published;
  KeptBlocks blocks;
  std::vector<std::pair<std::string, cas::FileSpec>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // `is_directory` follows links, so a link to a folder would be skipped as a folder without the
    // second test. Plain folders need no entry because the keys carry whole paths.
    if (entry.is_directory() && !entry.is_symlink()) continue;
    std::string path = entry.path().lexically_relative(folder).generic_string();
    cas::FileSpec spec;
    if (entry.is_symlink()) {
      // A link is stored as the text of its target, not as what it points to, so a dangling link
      // can be published too.
      std::string text = fs::read_symlink(entry.path()).string();
      auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
      spec.mode = cas::kModeSymlink;
      spec.size = text.size();
      spec.id = put_chunk(server, how, bytes, published);
    } else {
      std::string text = *platform::read_file(entry.path());
      auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
      auto perms = fs::status(entry.path()).permissions();
      spec.mode = (perms & fs::perms::owner_exec) != fs::perms::none ? cas::kModeExecutable : cas::kModePlain;
      spec.size = text.size();
      // A file of exactly `piece` bytes stays whole, and an empty file becomes one empty chunk.
      if (text.size() <= how.piece) {
        spec.id = put_chunk(server, how, bytes, published);
      } else {
        std::vector<cas::ChunkRef> refs;
        // With the default piece of 65536, a file of 150000 bytes gives pieces of 65536, 65536 and
        // 18928. `piece` must be above zero, or the loop would not advance.
        for (std::size_t at = 0; at < bytes.size(); at += how.piece) {
          auto piece = bytes.subspan(at, std::min<std::size_t>(how.piece, bytes.size() - at));
          cas::ChunkRef ref;
          ref.id = put_chunk(server, how, piece, published);
          ref.length = static_cast<std::uint32_t>(piece.size());
          refs.push_back(ref);
        }
        tree::FileMap map(blocks);
        // The file's id is now the root of its map, not the hash of its contents; `mapped` tells
        // the two apart.
        spec.id = map.build(refs)->root;
        spec.mapped = true;
        // Makes the told size disagree with the pieces when a test asks for it; the default of 0
        // keeps it true.
        spec.size += how.pieces_short_by;
      }
    }
    files.emplace_back(how.prefix + path, spec);
  }
  // Directory iteration has no set order. Sorting by the bytes of the full key, prefix included,
  // feeds the builder in the same ascending order on each run.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  tree::TreeBuilder builder(blocks, tree::kTreeLayout);
  for (const auto& [key, spec] : files) {
    auto value = tree::conflict::EntryValue::file(spec).encode();
    (void)builder.add(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()), value);
  }
  published.tree = *builder.finish();
  // Runs after `finish`, when the store holds the nodes of the file maps and of the tree alike.
  // The map is ordered by id, so `published.nodes` is as well.
  for (const auto& [id, bytes] : blocks.blocks) {
    tolva_server::Object object;
    object.raw_len = static_cast<std::uint32_t>(bytes.size());
    object.stored = bytes;
    server.put_object(how.org, how.game, id, std::move(object));
    published.nodes.push_back(id);
  }
  tolva_server::ReleaseRecord record;
  record.tree_root = published.tree;
  record.number = 1;
  record.when = 1;
  record.title = "A build";
  record.release = release_record_of(how);
  published.commit = server.publish_release(how.org, how.game, how.channel, std::move(record));
  return published;
}

}  // namespace tarnel::testing
