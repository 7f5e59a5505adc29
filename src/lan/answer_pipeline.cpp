#include "lan/answer_pipeline.h"

#include <algorithm>
#include <system_error>

#include "cas/bao_check.h"
#include "lan/chunk_cache.h"
#include "lan/wire.h"

namespace tarnel::lan {

using workspace::WorkspaceError;

AnswerPipeline::AnswerPipeline(const platform::TcpStream& stream, std::function<Timed()> make_timed)
    : stream_(stream), make_timed_(std::move(make_timed)) {
  try {
    reader_ = std::thread([this] { read_answers(); });
  } catch (const std::system_error&) {
    // No reader: every answer ends at once, unread.
  }
  for (std::size_t i = 0; i < kCheckers && reader_.joinable(); ++i) {
    try {
      checkers_.emplace_back([this] { check_slices(); });
    } catch (const std::system_error&) {
      break;  // Fewer checkers, or none: the taking thread checks the rest itself.
    }
  }
}

AnswerPipeline::~AnswerPipeline() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  asked_.notify_all();
  room_.notify_all();
  to_check_.notify_all();
  stream_.shut();
  if (reader_.joinable()) reader_.join();
  for (std::thread& checker : checkers_) checker.join();
}

AnswerPipeline::Entry AnswerPipeline::fresh_item() {
  if (spare_.empty()) return std::make_unique<PipedItem>();
  Entry item = std::move(spare_.back());
  spare_.pop_back();
  return item;
}

std::uint64_t AnswerPipeline::held_bytes(const PipedItem& item) {
  return item.slice.size() + (item.in_room ? item.want->length : 0);
}

void AnswerPipeline::push(Entry item, Proof proof) {
  queued_bytes_ += held_bytes(*item);
  items_.push_back(Slot{std::move(item), proof});
  if (proof == Proof::Waiting) to_check_.notify_one();
  arrived_.notify_all();
}

void AnswerPipeline::expect(std::shared_ptr<const std::vector<Want>> question) {
  std::lock_guard lock(mutex_);
  if (!reader_.joinable()) {
    Entry end = fresh_item();
    end->kind = PipedItem::End;
    end->read = std::unexpected(WorkspaceError::from_io(std::make_error_code(std::errc::resource_unavailable_try_again)));
    push(std::move(end), Proof::None);
    return;
  }
  questions_.push_back(std::move(question));
  asked_.notify_one();
}

// Waits for room, then queues the item just read (its bytes in `reading_`).
// Gives false once the pipeline stops.
bool AnswerPipeline::hand_over(Timed& timed, const std::shared_ptr<const std::vector<Want>>& question,
                               std::size_t place, bool present) {
  std::unique_lock lock(mutex_);
  auto has_room = [&] {
    return stopping_ || items_.empty() || (items_.size() < kPipedItems && queued_bytes_ <= kPipedBytes);
  };
  if (!has_room()) {
    Clock::time_point waited_from = Clock::now();
    room_.wait(lock, has_room);
    // The peer was not to blame for the wait.
    timed.excuse(Clock::now() - waited_from);
  }
  if (stopping_) return false;
  Entry item = fresh_item();
  item->kind = PipedItem::Item;
  item->question = question;
  item->want = &(*question)[place];
  item->place = place;
  item->present = present;
  item->slice.clear();
  if (present) item->slice.swap(reading_);
  Placement placement = present ? std::move(reading_placement_) : place_in_chunk(*item->want, false);
  reading_placement_ = Placement{};
  item->follows = placement.follows;
  item->chunk = std::move(placement.chunk);
  item->completes = placement.completes;
  item->in_room = placement.in_room;
  push(std::move(item), present ? Proof::Waiting : Proof::None);
  return true;
}

std::shared_ptr<platform::Bytes> AnswerPipeline::chunk_room(std::uint32_t size) {
  // A room only this list holds is free: the items and the fetching thread
  // that used it are done with it.
  auto free = std::ranges::find_if(chunk_rooms_, [](const auto& room) { return room.use_count() == 1; });
  std::shared_ptr<platform::Bytes> room;
  if (free != chunk_rooms_.end()) {
    room = *free;
  } else {
    room = std::make_shared<platform::Bytes>();
    if (chunk_rooms_.size() < kKeptChunkRooms) chunk_rooms_.push_back(room);
  }
  room->resize_for_overwrite(size);  // every byte is written before the chunk is handed on
  return room;
}

// The item check's rules for chunks, as the fetching thread applies them.
AnswerPipeline::Placement AnswerPipeline::place_in_chunk(const Want& want, bool present) {
  Placement placement;
  if (lacking_.contains(want.id)) return placement;
  if (!present) {
    lacking_.insert(want.id);
    return placement;
  }
  placement.follows = want.offset == 0 || (building_ && building_id_ == want.id && building_next_ == want.offset);
  if (want.offset == 0) {
    building_ = chunk_room(want.size);
    building_id_ = want.id;
    building_next_ = 0;
  }
  if (!placement.follows) return placement;
  placement.chunk = building_;
  building_next_ += want.length;
  if (building_next_ >= want.size) {
    placement.completes = true;
    building_.reset();
  }
  return placement;
}

// Places the present stretch whose slice of `count` bytes comes next, and
// gives the rooms it is read into when it goes straight into its chunk:
// the slice's length header and chaining values into `reading_`, its bytes
// into the chunk's room. None when it is read whole: it does not follow,
// or its slice holds bytes besides its own or is not the size its stretch
// makes (which its check then refuses).
std::span<const std::span<std::uint8_t>> AnswerPipeline::rooms_for(const Want& want, std::uint32_t count) {
  reading_placement_ = place_in_chunk(want, true);
  const std::shared_ptr<platform::Bytes>& chunk = reading_placement_.chunk;
  if (!chunk || want.length == 0 || want.offset + want.length > chunk->size()) return {};
  auto [first, end] = cas::bao::slice_window(want.offset, want.length, want.size);
  if (first != want.offset || end != want.offset + want.length ||
      count != cas::bao::slice_size(want.offset, want.length, want.size)) {
    return {};
  }
  cas::bao::slice_runs(want.offset, want.length, want.size, runs_);
  reading_.resize_for_overwrite(count - want.length);
  rooms_.clear();
  rooms_.push_back(std::span(reading_).first(cas::bao::kHeaderLen));
  std::size_t values_at = cas::bao::kHeaderLen;
  for (const cas::bao::SliceRun& run : runs_) {
    if (run.from_blob) {
      rooms_.push_back(std::span(*chunk).subspan(run.at, run.len));
    } else {
      rooms_.push_back(std::span(reading_).subspan(values_at, run.len));
      values_at += run.len;
    }
  }
  reading_placement_.in_room = true;
  return rooms_;
}

bool AnswerPipeline::read_one(const std::shared_ptr<const std::vector<Want>>& question) {
  Timed timed = make_timed_();
  auto read = wire::read_answer(
      timed, false, question->size(),
      [&](std::size_t place, std::optional<std::span<const std::uint8_t>> item) {
        return hand_over(timed, question, place, item.has_value());
      },
      reading_, [&](std::size_t place, std::uint32_t count) { return rooms_for((*question)[place], count); });
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  Entry end = fresh_item();
  end->kind = PipedItem::End;
  end->question.reset();
  end->chunk.reset();
  end->in_room = false;
  end->slice.clear();
  end->read = read;
  push(std::move(end), Proof::None);
  return read.has_value();
}

void AnswerPipeline::read_answers() {
  for (;;) {
    std::shared_ptr<const std::vector<Want>> question;
    {
      std::unique_lock lock(mutex_);
      asked_.wait(lock, [&] { return stopping_ || !questions_.empty(); });
      if (stopping_) return;
      question = std::move(questions_.front());
      questions_.pop_front();
    }
    if (!read_one(question)) return;
  }
}

void AnswerPipeline::check(PipedItem& item) {
  const Want& want = *item.want;
  if (item.in_room) {
    item.proof = cas::bao::check_parted(chunk_mode(), want.id, item.slice,
                                        std::span(*item.chunk).subspan(want.offset, want.length), want.offset,
                                        want.length, want.size);
    return;
  }
  item.proof = cas::bao::check(chunk_mode(), want.id, item.slice, want.offset, want.length, want.size);
  if (item.proof && item.chunk) {
    cas::bao::checked_bytes_to(item.slice, want.offset, want.length, want.size,
                               std::span(*item.chunk).subspan(want.offset, want.length));
  }
}

void AnswerPipeline::check_slices() {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto slot = items_.end();
    to_check_.wait(lock, [&] {
      slot = std::ranges::find_if(items_, [](const Slot& s) { return s.proof == Proof::Waiting; });
      return stopping_ || slot != items_.end();
    });
    if (stopping_) return;
    slot->proof = Proof::Checking;
    PipedItem* item = slot->item.get();
    lock.unlock();
    check(*item);
    lock.lock();
    // Only the taker removes slots, and never one being checked.
    std::ranges::find_if(items_, [&](const Slot& s) { return s.item.get() == item; })->proof = Proof::Done;
    arrived_.notify_all();
  }
}

const PipedItem& AnswerPipeline::next() {
  std::unique_lock lock(mutex_);
  if (taken_) {
    if (taken_->slice.capacity() > kKeptItemRoom) taken_->slice = platform::Bytes();
    taken_->question.reset();
    taken_->chunk.reset();
    taken_->in_room = false;
    spare_.push_back(std::move(taken_));
  }
  arrived_.wait(lock, [&] { return !items_.empty(); });
  Slot& front = items_.front();
  if (front.proof == Proof::Waiting) {
    front.proof = Proof::Checking;
    PipedItem* item = front.item.get();
    lock.unlock();
    check(*item);
    lock.lock();
    items_.front().proof = Proof::Done;
  }
  arrived_.wait(lock, [&] { return items_.front().proof != Proof::Checking; });
  taken_ = std::move(items_.front().item);
  items_.pop_front();
  queued_bytes_ -= held_bytes(*taken_);
  room_.notify_one();
  return *taken_;
}

}  // namespace tarnel::lan
