/*
 * Collects pieces into packs, uploads the packs in the background, and orders waiting saves by
 * their parents. A piece that does not fit makes flush_pack wait for the upload before, start the
 * next one and leave an empty packer. Uploads are counted in settle, so a failed one shows at the
 * next flush_pack or finish. A run has to end with finish, or the last pack is not sent.
 */
#include "ossel/send.h"

#include <optional>
#include <unordered_set>
#include <vector>

#include "ossel/ossel.h"
#include "platform/spread.h"
#include "platform/try.h"

namespace tarnel::ossel::send {
namespace {

// Few pieces are worth a thread: each is compressed, a few are probed first.
constexpr std::size_t kFormsAThread = 16;

}  // namespace

Failed Failed::from(tolva_client::TolvaError error) {
  // Tested first, because an error turned into a TarnelError no longer counts as offline.
  if (tolva_error_is_unreachable(error)) return offline();
  return TarnelError::from(std::move(error));
}

TarnelError Failed::error() const {
  return error_ ? *error_ : tolva_client::offline_error();
}

SendResult<void> PackSender::pack_chunk(const cas::Hash32& id,
                                        std::span<const std::uint8_t> bytes) {
  if (packer_.add(id, bytes)) return {};
  // An error here may belong to the pack sent before; the piece is then not packed.
  TARNEL_TRY(flush_pack());
  // A fresh pack always takes its first piece.
  packer_.add(id, bytes);
  return {};
}

SendResult<void> PackSender::pack_pieces(std::span<const Piece> pieces) {
  // One slot for each piece, so the threads write to separate places and need no lock.
  std::vector<std::optional<tolva_client::StoredForm>> forms(pieces.size());
  // Compressing is most of the packing: the forms are made side by side.
  platform::spread(
      pieces.size(),
      [&](std::size_t at) {
        const Piece& piece = pieces[at];
        if (tolva_client::Packer::may_hold(piece.bytes.size()))
          forms[at] = tolva_client::Packer::stored_form(piece.id, piece.bytes);
      },
      kFormsAThread);
  // Packs in list order, whichever form was ready first, so the packs come out the same on each
  // run.
  for (std::size_t at = 0; at < pieces.size(); ++at) {
    if (forms[at]) TARNEL_TRY(pack_stored(pieces[at], *forms[at]));
  }
  return {};
}

SendResult<void> PackSender::pack_stored(const Piece& piece, const tolva_client::StoredForm& form) {
  if (packer_.add_stored(piece.id, piece.bytes.size(), form)) return {};
  TARNEL_TRY(flush_pack());
  // A fresh pack always takes its first piece.
  packer_.add_stored(piece.id, piece.bytes.size(), form);
  return {};
}

SendResult<void> PackSender::flush_pack() {
  // Waiting first keeps uploads to one at a time. It happens even when there is nothing new to
  // send.
  TARNEL_TRY(settle());
  if (packer_.entries() == 0) return {};
  if (stop_) TARNEL_TRY(stop_());
  tolva_client::Packer full = std::exchange(packer_, tolva_client::Packer());
  auto [id, pack] = std::move(full).finish();
  // Taken before the pack is moved into the upload thread.
  const std::uint64_t size = pack.size();
  const tolva_client::Tolva& client = client_;
  auto done = std::async(std::launch::async, [&client, id, pack = std::move(pack)] {
    return client.put_pack(id, pack);
  });
  // A future from std::async waits in its destructor, which is what makes a dropped sender wait.
  uploading_.emplace(Upload{id, size, std::move(done)});
  return {};
}

SendResult<void> PackSender::finish() {
  TARNEL_TRY(flush_pack());
  // flush_pack has merely started the last upload; this waits for it and counts it.
  return settle();
}

SendResult<void> PackSender::settle() {
  if (!uploading_) return {};
  Upload upload = std::move(*uploading_);
  // Cleared before get, which works once per future, so a failed upload is not waited for again.
  uploading_.reset();
  TARNEL_TRY(upload.done.get());
  packs_.push_back(upload.id);
  sent_bytes_ += upload.size;
  if (progress_) progress_(SendReport{files_, sent_bytes_});
  return {};
}

// With C (parent B), B (parent A) and A at positions 0, 1 and 2, the passes take 2, then 1, then
// 0. A parent outside the list does not hold a save back.
TarnelResult<std::vector<std::size_t>> parents_first(std::span<const Waiting> saves) {
  std::vector<std::size_t> order;
  std::vector<std::size_t> waiting(saves.size());
  for (std::size_t i = 0; i < saves.size(); ++i) waiting[i] = i;
  while (!waiting.empty()) {
    std::unordered_set<cas::Hash32> still;
    // Filled before the pass and left alone during it, so a save and its parent cannot go in the
    // same pass.
    for (std::size_t i : waiting) still.insert(saves[i].id);
    std::vector<std::size_t> later;
    for (std::size_t i : waiting) {
      const bool ready = std::ranges::none_of(
          saves[i].parents, [&](const cas::Hash32& parent) { return still.contains(parent); });
      (ready ? order : later).push_back(i);
    }
    // Each pass must take at least one save, or the loop would not end.
    if (later.size() == waiting.size())
      return std::unexpected(TarnelError("The saves of this work lead back to themselves."));
    waiting = std::move(later);
  }
  return order;
}

}  // namespace tarnel::ossel::send
