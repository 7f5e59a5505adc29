/*
 * Turns a release tree into the list of files a build needs and decides, file by file, where an
 * update gets each one. check_build_paths reads and checks the listing, plan compares it with the
 * older slot's listing and the states found there, and parts_of resolves one file to its pieces.
 * Tree errors and broken listings alike come back as not_a_build errors. plan works on indexes
 * into its inputs and touches no disk.
 */
#include "play/listing.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "play/not_a_build.h"
#include "release/build_files.h"
#include "release/paths.h"
#include "text/text.h"
#include "tree/conflict.h"
#include "tree/error.h"
#include "tree/file_map.h"
#include "tree/prolly_tree.h"

namespace tarnel::play {

namespace {

TarnelError tree_refusal(const tree::TreeError& error) { return not_a_build(error.to_string()); }

using ContentKey = std::tuple<cas::Hash32, std::uint64_t, bool>;
// Mode is left out, so a file whose executable bit alone changed can still be copied. mapped is
// in, because the id names a chunk in one case and a tree of chunks in the other.
ContentKey content_of(const cas::FileSpec& spec) { return {spec.id, spec.size, spec.mapped}; }

bool same_listing(const cas::FileSpec& a, const cas::FileSpec& b) {
  return a.mode == b.mode && a.size == b.size && a.mapped == b.mapped && a.scene == b.scene && a.id == b.id &&
         a.recipe == b.recipe;
}

}  // namespace

TarnelResult<std::vector<Listed>> check_build_paths(tree::BlockStore& nodes, const cas::Hash32& root,
                                                    std::string_view prefix) {
  release::Paths paths;
  std::vector<Listed> listing;
  std::uint64_t total = 0;
  tree::ProllyTree tree(nodes, tree::kTreeLayout);
  auto range = tree.prefix(root, tree::ByteView(reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size()));
  while (auto entry = range.next()) {
    if (!*entry) return std::unexpected(tree_refusal(entry->error()));
    std::string key(entry->value().key.begin(), entry->value().key.end());
    if (!text::is_utf8(key) || !key.starts_with(prefix)) return std::unexpected(not_a_build("a path in it is not text"));
    std::string path = key.substr(prefix.size());
    if (auto problem = paths.add(path)) return std::unexpected(not_a_build(*problem));
    auto value = tree::conflict::EntryValue::decode(entry->value().value);
    if (!value) return std::unexpected(tree_refusal(value.error()));
    if (!value->is_file()) return std::unexpected(not_a_build(escaped(path) + " is in a clash"));
    const cas::FileSpec& spec = value->as_file();
    if (!release::is_build_file(spec)) return std::unexpected(not_a_build(escaped(path) + " is not a kind of file a build has"));
    // Saturates instead of wrapping, so a huge declared size cannot bring the total back under the
    // limit tested next.
    total = spec.size > UINT64_MAX - total ? UINT64_MAX : total + spec.size;
    if (listing.size() >= kMostBuildFiles || total > kMostBuildBytes) {
      return std::unexpected(not_a_build("it is larger than any build can be"));
    }
    listing.push_back({std::move(path), spec});
  }
  return listing;
}

TarnelResult<std::vector<Piece>> parts_of(tree::BlockStore& nodes, const cas::FileSpec& spec) {
  if (spec.size == 0) return std::vector<Piece>{};
  if (!spec.mapped) return std::vector<Piece>{{spec.id, 0, static_cast<std::uint32_t>(spec.size)}};
  tree::FileMap map(nodes);
  auto count = map.tree().count(spec.id);
  if (!count) return std::unexpected(tree_refusal(count.error()));
  // Tested before the chunk list is loaded, so that list is bounded by the file's size: 1 MiB
  // allows at most 256 + 2 = 258 pieces.
  if (*count > spec.size / 4096 + 2) return std::unexpected(not_a_build("a file is in more pieces than any is cut into"));
  auto chunks = map.chunks(spec.id, 0, spec.size);
  if (!chunks) return std::unexpected(tree_refusal(chunks.error()));
  std::vector<Piece> pieces;
  std::uint64_t sum = 0;
  bool fits = chunks->size() == *count && (chunks->empty() || chunks->front().offset == 0);
  for (const auto& placed : *chunks) {
    if (placed.chunk.length > kMostPiece) fits = false;
    sum += placed.chunk.length;
    pieces.push_back({placed.chunk.id, placed.offset, placed.chunk.length});
  }
  if (!fits || sum != spec.size) return std::unexpected(not_a_build("a file's pieces do not add up to it"));
  return pieces;
}

bool is_program(const Listed& file, std::string_view launch) {
  std::string name = file.path.substr(file.path.rfind('/') == std::string::npos ? 0 : file.path.rfind('/') + 1);
  for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  // Only the mode rule heeds this: libgame.so.1 marked executable is no program, but the launch
  // path or an .exe name counts whatever the mode.
  bool library = name.ends_with(".so") || name.ends_with(".dll") || name.ends_with(".dylib") ||
                 name.ends_with(".bundle") || name.find(".so.") != std::string::npos;
  return file.path == launch || (file.spec.mode == cas::kModeExecutable && !library) || name.ends_with(".exe") ||
         name.ends_with(".com");
}

// old must be sorted by path for the binary search, and states must hold one entry per old file,
// in the same order.
Plan plan(const std::vector<Listed>& listing, const std::vector<Listed>& old, const std::vector<State>& states,
          std::string_view launch) {
  std::map<ContentKey, std::size_t> by_content;
  auto copiable = [&](std::size_t d) {
    return states[d] == State::Intact && old[d].spec.mode != cas::kModeSymlink && old[d].spec.size != 0;
  };
  // Runs backwards so that, among old files of equal content, the one with the lowest index is
  // written last and stays.
  for (std::size_t d = old.size(); d-- > 0;) {
    if (copiable(d)) by_content[content_of(old[d].spec)] = d;
  }
  Plan result;
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const Listed& file = listing[i];
    if (file.spec.mode == cas::kModeSymlink) {
      result.links.push_back(i);
      continue;
    }
    auto at = std::lower_bound(old.begin(), old.end(), file.path, [](const Listed& l, const std::string& p) { return l.path < p; });
    std::optional<std::size_t> same;
    if (at != old.end() && at->path == file.path) same = static_cast<std::size_t>(at - old.begin());
    // The player's change survives only if the release lists the file exactly as before. A changed
    // program is never kept; it falls through to an intact copy elsewhere or to make.
    if (same && states[*same] == State::Changed && same_listing(old[*same].spec, file.spec) && !is_program(file, launch)) {
      result.kept.emplace_back(i, *same);
    } else if (same && copiable(*same) && content_of(old[*same].spec) == content_of(file.spec)) {
      result.copies.emplace_back(i, *same);
    } else if (auto found = by_content.find(content_of(file.spec)); found != by_content.end() && file.spec.size != 0) {
      // Catches a moved or duplicated file: if b.pak has the content of an intact old a.pak, it is
      // copied from there.
      result.copies.emplace_back(i, found->second);
    } else {
      // Empty files that are not kept land here, since copiable turns down size 0.
      result.make.push_back(i);
    }
  }
  return result;
}

}  // namespace tarnel::play
