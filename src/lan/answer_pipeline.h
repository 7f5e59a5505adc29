#pragma once
// AnswerPipeline: the asking side's reading of stretch answers on a thread
// of its own, and the checking of their slices on kCheckers others, ahead
// of the fetching thread, which takes the items in order and hands whole
// chunks on. Checking a slice is the larger part of its cost; on the
// reading thread it would leave the link idle while each one is proven.
//
// The fetching thread checks an item itself when it is next and no checker
// has begun it. The reader knows, as the fetching thread will, which chunk
// each stretch belongs to and whether it follows the one before (an absent
// stretch means the peer lacks the rest of its chunk), and knows it from the
// item's count on, before its bytes come. A stretch that follows, whose
// slice holds exactly its own bytes (the 1 KiB-aligned stretches Swarm
// asks), is read straight into its place in its chunk's room, its chaining
// values apart, and checked there: the bytes are copied once, by the
// kernel. Any other slice is read whole and its bytes written into the
// room once it proved. Either way a chunk is handed on only once every one
// of its stretches proved, in order.
//
// Bounded: the reader stops while the items waiting to be taken are
// kPipedItems, or hold more than kPipedBytes, unless there is only one; so
// the items read ahead come to at most 4 MiB, besides the one being read
// and the one taken, and the chunks those items belong to. An item's room
// over kKeptItemRoom is given back once taken; the rooms of kKeptChunkRooms
// chunks are kept.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "cas/error.h"
#include "cas/hash32.h"
#include "cas/slice_runs.h"
#include "lan/message.h"
#include "lan/timed.h"
#include "platform/bytes.h"
#include "platform/tcp.h"

namespace tarnel::lan {

inline constexpr std::size_t kPipedItems = 16;
inline constexpr std::size_t kCheckers = 2;
inline constexpr std::uint64_t kPipedBytes = 4194304;
inline constexpr std::size_t kKeptItemRoom = 1048576;
inline constexpr std::size_t kKeptChunkRooms = 4;

// One item of an answer as it was read and checked, or the end of an
// answer.
struct PipedItem {
  enum Kind { Item, End } kind = Item;
  // Item: the asked stretch it answers (in its question, which the item
  // keeps alive for whichever thread looks at it last), its place in the
  // question, and whether it came, its slice and what the check of the
  // slice found.
  std::shared_ptr<const std::vector<Want>> question;
  const Want* want = nullptr;
  std::size_t place = 0;
  bool present = false;
  platform::Bytes slice;
  cas::bao::BaoResult<void> proof;
  // Whether the stretch follows the last one of its chunk, the room its
  // chunk is put together in when it does, and whether it is the chunk's
  // last. Its bytes are in that room once its slice proved.
  bool follows = false;
  std::shared_ptr<platform::Bytes> chunk;
  bool completes = false;
  // Whether its bytes were read straight into that room: `slice` then
  // holds only the slice's length header and chaining values.
  bool in_room = false;
  // End: how the reading of the answer ended. A failed read ends the
  // answers: nothing follows it.
  workspace::WorkspaceResult<void> read;
};

class AnswerPipeline {
 public:
  // Each answer is read through a Timed that `make_timed` gives as its
  // reading begins. `stream` must outlive the pipeline.
  AnswerPipeline(const platform::TcpStream& stream, std::function<Timed()> make_timed);
  AnswerPipeline(const AnswerPipeline&) = delete;
  AnswerPipeline& operator=(const AnswerPipeline&) = delete;
  // Shuts the stream, so a read blocked on it returns, and waits for both
  // threads. The stream carries nothing afterwards.
  ~AnswerPipeline();

  // The next answer to read: the stretches of a question just sent.
  void expect(std::shared_ptr<const std::vector<Want>> question);
  // The next item of the answers, its slice checked, or an answer's end.
  // Valid until the next call.
  const PipedItem& next();

 private:
  using Entry = std::unique_ptr<PipedItem>;
  enum class Proof { None, Waiting, Checking, Done };
  struct Slot {
    Entry item;
    Proof proof = Proof::None;
  };

  // Where a stretch goes in its chunk, as the fetching thread will judge it.
  struct Placement {
    bool follows = false;
    std::shared_ptr<platform::Bytes> chunk;
    bool completes = false;
    bool in_room = false;
  };

  void read_answers();
  bool read_one(const std::shared_ptr<const std::vector<Want>>& question);
  std::span<const std::span<std::uint8_t>> rooms_for(const Want& want, std::uint32_t count);
  bool hand_over(Timed& timed, const std::shared_ptr<const std::vector<Want>>& question, std::size_t place,
                 bool present);
  void push(Entry item, Proof proof);
  Placement place_in_chunk(const Want& want, bool present);
  static std::uint64_t held_bytes(const PipedItem& item);
  std::shared_ptr<platform::Bytes> chunk_room(std::uint32_t size);
  void check_slices();
  static void check(PipedItem& item);
  Entry fresh_item();

  const platform::TcpStream& stream_;
  std::function<Timed()> make_timed_;
  std::mutex mutex_;
  std::condition_variable asked_;
  std::condition_variable room_;
  std::condition_variable to_check_;
  std::condition_variable arrived_;
  std::deque<std::shared_ptr<const std::vector<Want>>> questions_;
  std::deque<Slot> items_;
  std::uint64_t queued_bytes_ = 0;
  std::vector<Entry> spare_;
  Entry taken_;
  bool stopping_ = false;
  // What the reader fills; it swaps with the item it hands over, keeping
  // room from one item to the next.
  platform::Bytes reading_;
  // The reader's own: the chunks the peer lacks, the chunk being put
  // together and where its next stretch starts, and the rooms of chunks,
  // kept for later ones once nobody else holds them.
  std::unordered_set<cas::Hash32> lacking_;
  std::shared_ptr<platform::Bytes> building_;
  cas::Hash32 building_id_;
  std::uint64_t building_next_ = 0;
  std::vector<std::shared_ptr<platform::Bytes>> chunk_rooms_;
  // The placement of the present item being read, and the rooms it is
  // read into when it goes straight into its chunk.
  Placement reading_placement_;
  std::vector<cas::bao::SliceRun> runs_;
  std::vector<std::span<std::uint8_t>> rooms_;
  std::thread reader_;
  std::vector<std::thread> checkers_;
};

}  // namespace tarnel::lan
