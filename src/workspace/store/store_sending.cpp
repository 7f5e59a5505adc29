// Reading chunks to send them on: the places remembered, and what each
// proved while its pack stayed open.
//
// Why skipping the hash of a proven place is sound: a pack is written whole
// under a temporary name, renamed into place under the hash of its bytes
// and never written again; the proof is tied to the one open file that gave
// the proven bytes (a weak reference to the descriptor of the open-pack
// cache), so a pack reopened for any reason (dropped from the cache, a
// failed read, its name replaced) proves its chunks again before any of
// them leave without a hash. What stays unchecked is a program of the same
// account writing into a pack's bytes in place, which Tarnel never does.

#include <algorithm>
#include <cstring>

#include "cas/bao.h"
#include "cas/blake3.h"
#include "cas/packframe.h"
#include "platform/bytes.h"
#include "platform/file_io.h"
#include "platform/try.h"
#include "workspace/store/store.h"

namespace tarnel::workspace::store {
namespace {

// Of the chunks a server hands out again and again; past this many the
// list starts again, and the places are found in the index once more.
constexpr std::size_t kMostRemembered = 131072;

bool lies_as_is(const cas::packframe::Entry& entry) {
  return cas::packframe::layout_is_valid(entry) &&
         entry.transform == static_cast<std::uint8_t>(cas::packframe::Transform::Raw);
}

const cas::blake3::HashMode& outboard_mode() {
  static const cas::blake3::HashMode mode =
      cas::blake3::HashMode::derive_key(cas::blake3::context_key(cas::packframe::kChunkContext));
  return mode;
}

// Whether the place proved itself in this very file. Compared by owner, as
// the file is held alive here: a file closed and another opened can never
// share the proof's owner, and nothing shared is written to compare.
bool proven_in_file(const std::weak_ptr<const platform::UniqueFd>& proven_in,
                    const std::shared_ptr<const platform::UniqueFd>& file) {
  return file && !proven_in.owner_before(file) && !file.owner_before(proven_in);
}

}  // namespace

void Store::publish_remembered() {
  remembered_unpublished_ = 0;
  remembered_published_ = remembered_.size();
  auto places = std::make_shared<const RememberedPlaces>(remembered_);
  std::lock_guard lock(view_mutex_);
  view_.remembered = std::move(places);
  view_number_.fetch_add(1, std::memory_order_release);
}

std::optional<Store::Remembered> Store::remembered(const cas::Hash32& id) {
  std::lock_guard lock(remembered_mutex_);
  auto found = remembered_.find(id);
  if (found == remembered_.end()) return std::nullopt;
  return found->second;
}

void Store::remember(const Location& location, const std::shared_ptr<const platform::UniqueFd>& proven_in) {
  std::lock_guard lock(remembered_mutex_);
  const bool cleared = remembered_.size() >= kMostRemembered && !remembered_.contains(location.entry.id);
  if (cleared) remembered_.clear();
  remembered_.insert_or_assign(location.entry.id, Remembered{location, proven_in});
  // Published with none waiting while the places are few, so that a small
  // set of chunks asked for over and over is soon answered from the view;
  // in steps of an eighth once they are many.
  if (cleared || ++remembered_unpublished_ * 8 >= remembered_published_) publish_remembered();
}

bool Store::read_for_sending(const platform::UniqueFd& file, const Location& location,
                             std::span<std::uint8_t> into, bool proven) {
  const cas::packframe::Entry& entry = location.entry;
  if (into.size() != entry.raw) return false;
  if (lies_as_is(entry)) {
    const std::uint64_t at = std::uint64_t{entry.offset} + cas::packframe::outboard_len(entry);
    if (platform::read_exact_at(file.get(), at, into)) return false;
    return proven || cas::packframe::holds_its_chunk(entry, into);
  }
  // One buffer per thread: a server's threads read chunk after chunk.
  thread_local platform::Bytes stored;
  stored.resize_for_overwrite(entry.stored);  // the read fills it or fails
  if (platform::read_exact_at(file.get(), entry.offset, stored)) return false;
  auto decoded = proven ? cas::packframe::decode_proven(entry, stored) : cas::packframe::decode(entry, stored);
  if (!decoded || decoded->size() != into.size()) return false;
  std::memcpy(into.data(), decoded->data(), into.size());
  return true;
}

// From a remembered place: straight from the pack when its raw bytes lie
// there and proved themselves in the file open now, else read (and proven
// unless they did); nothing when that place does not give it.
std::optional<Store::SendFrom> Store::send_from(const Location& location, std::span<std::uint8_t> into,
                                                const std::weak_ptr<const platform::UniqueFd>& proven_in) {
  auto file = open_pack(location.pack);
  if (!file || into.size() != location.entry.raw) return std::nullopt;
  const bool proven = proven_in_file(proven_in, file);
  if (proven && lies_as_is(location.entry)) {
    return SendFrom{file, std::uint64_t{location.entry.offset} + cas::packframe::outboard_len(location.entry)};
  }
  if (!read_for_sending(*file, location, into, proven)) {
    forget_place(location);
    return std::nullopt;
  }
  if (!proven) remember(location, file);
  return SendFrom{};
}

std::optional<Store::SendFrom> Store::proven_place(const cas::Hash32& id, std::size_t length) {
  const View& seen = view();
  auto known = seen.remembered->find(id);
  if (known == seen.remembered->end()) return std::nullopt;
  const Location& location = known->second.location;
  if (location.entry.raw != length || !lies_as_is(location.entry)) return std::nullopt;
  auto open = seen.open_packs->find(location.pack);
  if (open == seen.open_packs->end() ||
      std::chrono::steady_clock::now() - open->second.opened >= kOpenPackReuse ||
      !proven_in_file(known->second.proven_in, open->second.file)) {
    return std::nullopt;
  }
  return SendFrom{open->second.file, std::uint64_t{location.entry.offset} + cas::packframe::outboard_len(location.entry)};
}

WorkspaceResult<std::optional<Store::SendFrom>> Store::chunk_to_send(const cas::Hash32& id,
                                                                     std::span<std::uint8_t> into) {
  if (auto from = proven_place(id, into.size())) return from;
  if (auto known = remembered(id); known && known->location.entry.raw == into.size()) {
    if (auto from = send_from(known->location, into, known->proven_in)) return from;
  }
  std::optional<SendFrom> from;
  TARNEL_TRY(read_from_places(id, [&](const Location& location) {
    if (location.entry.raw != into.size()) return false;
    from = send_from(location, into, {});
    return from.has_value();
  }));
  return from;
}

bool Store::has_chunk_to_send(const cas::Hash32& id) {
  if (view().remembered->contains(id) || has_chunk(id)) return true;
  // Remembered since the places were last published.
  std::lock_guard lock(remembered_mutex_);
  return remembered_.contains(id);
}

// The bytes are read from the open pack without a check of their own, as the
// outboard made of them proves them: its root is the chunk's id.
WorkspaceResult<bool> Store::chunk_with_outboard_to_send(const cas::Hash32& id, platform::Bytes& into,
                                                         cas::bao::Outboard& outboard) {
  return read_from_places(id, [&](const Location& location) {
    auto file = open_pack(location.pack);
    if (file) {
      into.resize_for_overwrite(location.entry.raw);  // read_for_sending fills it or fails
      if (read_for_sending(*file, location, into, true)) {
        cas::bao::outboard_into(outboard_mode(), into, outboard);
        if (cas::same_id(cas::Hash32(outboard.root), id)) {
          remember(location, file);
          return true;
        }
      }
    }
    forget_place(location);
    return false;
  });
}

}  // namespace tarnel::workspace::store
