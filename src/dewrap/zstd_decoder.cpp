// Zstandard frame decoding: frames, blocks, literals and sequences.

#include <algorithm>
#include <cstring>
#include <limits>

#include "dewrap/zstd.h"
#include "dewrap/zstd_bits.h"
#include "dewrap/zstd_format.h"
#include "dewrap/zstd_fse.h"
#include "dewrap/zstd_huffman.h"
#include "dewrap/zstd_sequence_cells.h"
#include "dewrap/zstd_sequences.h"
#include "platform/byte_order.h"
#include "platform/bytes.h"
#include "platform/try.h"

namespace tarnel::dewrap::zstd {
namespace {

// Decodes a run of Zstandard frames into one growing output buffer and records each frame on the
// way. run() picks the frame kind by its magic; data_frame() reads the header, sets up a
// FrameState and loops over the blocks. A compressed block yields its literals first, then its
// three sequence tables, then the sequences that combine both into output. The parsing steps take
// an input position and hand back the next one, while FrameState carries tables and repeat offsets
// from block to block. An error goes straight up through TARNEL_TRY and the output is dropped with
// the Decoder.
std::unexpected<DewrapError> corrupt(std::string_view text) {
  return std::unexpected(DewrapError::corrupt_stream(text));
}
std::unexpected<DewrapError> truncated() { return std::unexpected(DewrapError::truncated_input()); }

// What one frame's blocks share; set up at the frame's start, dropped at its end.
struct FrameState {
  // Stays empty until a dictionary or a compressed literals section supplies a table; treeless
  // literals reuse whatever is here and fail when it is empty.
  std::optional<HuffmanTable> huffman;
  std::optional<SequenceCellTable> literal_lengths;
  std::optional<SequenceCellTable> offsets;
  std::optional<SequenceCellTable> match_lengths;
  // The format's starting offsets, replaced by the dictionary's when one is used. They are handed
  // to decode_sequences for each block and not reset between blocks.
  std::uint64_t repeat[3] = {1, 4, 8};
  std::span<const std::uint8_t> history;  // dictionary content, when used
  std::uint64_t window = 0;
  // The most bytes one block may produce, never above kBlockMax.
  std::uint64_t block_max = 0;
  bool single_segment = false;
  // The size of out_ when the frame began. out_ also holds the output of earlier frames, so this
  // frame's share is out_.size() minus this value.
  std::size_t output_start = 0;
  std::optional<std::uint64_t> content_size;
};

// A caller's dictionary tables are used as they are, so they must have the
// shape that tables read from a stream always have.
bool fse_table_is_sound(const std::optional<FseTable>& table, unsigned max_accuracy_log) {
  if (!table) return true;
  const std::size_t size = std::size_t{1} << table->accuracy_log;
  if (table->accuracy_log > max_accuracy_log || table->cells.size() != size) return false;
  return std::all_of(table->cells.begin(), table->cells.end(), [&](const FseEntry& cell) {
    // A cell leads to a state between baseline and baseline + 2^bits - 1, which must index the
    // table. With 64 cells, a 4-bit cell at baseline 48 reaches 63 and passes, while baseline 49
    // would reach 64 and fails.
    return cell.bits <= table->accuracy_log && cell.baseline + (std::size_t{1} << cell.bits) <= size;
  });
}

// Converts a dictionary table into the frame's own cells. Without a table the optional stays
// empty, just as in a frame that has no dictionary.
void use_dictionary_cells(const std::optional<FseTable>& table, SequenceField field,
                          std::optional<SequenceCellTable>& cells) {
  if (table) sequence_cells_from(*table, field, cells.emplace());
}

bool huffman_table_is_sound(const std::optional<HuffmanTable>& table) {
  if (!table) return true;
  if (table->table_log < 1 || table->table_log > kHuffmanMaxBits ||
      table->cells.size() != (std::size_t{1} << table->table_log)) {
    return false;
  }
  // A cell of 0 bits would let decoding go on without consuming input, and one longer than
  // table_log would claim more bits than the lookup used.
  return std::all_of(table->cells.begin(), table->cells.end(),
                     [&](const HuffmanCell& cell) { return cell.bits >= 1 && cell.bits <= table->table_log; });
}

// Tables the dictionary lacks count as sound. frame_header runs this before it accepts a
// dictionary, so frame_state can convert the tables without further checks.
bool dictionary_is_sound(const ZstdDictionary& dictionary) {
  return huffman_table_is_sound(dictionary.literals) &&
         fse_table_is_sound(dictionary.literal_lengths, kLiteralLengthMaxLog) &&
         fse_table_is_sound(dictionary.offsets, kOffsetMaxLog) &&
         fse_table_is_sound(dictionary.match_lengths, kMatchLengthMaxLog);
}

// The window is kept beside the span because it is derived: from the window descriptor, or from
// the content size of a single-segment frame. header_length counts from the magic.
struct FrameHeader {
  DataFrame span;
  std::size_t header_length = 0;
  std::uint64_t window = 0;
};

// Good for one run() only, which moves the output and the frame records out. Input and dictionary
// are borrowed and must outlive the call; the limit covers the output of all frames together.
class Decoder {
 public:
  Decoder(std::span<const std::uint8_t> input, const ZstdDictionary* dictionary, std::uint64_t limit)
      : input_(input), dictionary_(dictionary), limit_(limit) {}

  DewrapResult<ZstdDecoded> run() {
    if (input_.empty()) return truncated();
    std::size_t pos = 0;
    // Tells input that is not Zstandard at all from stray bytes after a good frame, which get
    // different errors.
    bool first = true;
    while (pos < input_.size()) {
      // One to three leftover bytes cannot hold a magic, so they count as truncation even after a
      // complete frame.
      if (input_.size() - pos < 4) return truncated();
      const auto magic = static_cast<std::uint32_t>(platform::le::load(input_.data() + pos, 4));
      if (magic >= kSkippableMagicFirst && magic <= kSkippableMagicLast) {
        auto next = TARNEL_TRY(skippable_frame(pos, magic));
        pos = next;
      } else if (magic == kFrameMagic) {
        auto next = TARNEL_TRY(data_frame(pos));
        pos = next;
      } else if (first) {
        return std::unexpected(DewrapError::invalid_magic());
      } else {
        return corrupt("unexpected trailing bytes after zstd frame");
      }
      first = false;
    }
    return ZstdDecoded{std::move(out_), std::move(frames_)};
  }

 private:
  // Takes the total output there would be, not the increment. A total equal to the limit passes.
  DewrapResult<void> check_limit(std::uint64_t requested) const {
    if (requested > limit_) {
      return std::unexpected(DewrapError::output_too_large(requested, static_cast<std::size_t>(limit_)));
    }
    return {};
  }

  // Makes room for `extra` more bytes. The first reservation is capped (see
  // data_frame). After it the buffer grows to four times what it holds, or
  // to 16 MiB (the largest stored chunk) when that is more, so a size field
  // can never make it reserve far beyond the output really produced; a
  // declared content size (already checked against the limit) stops the
  // growth at the exact size, which spares most outputs any further copy.
  void ensure_room(const FrameState& state, std::size_t extra) {
    static constexpr std::size_t kGrowthAllowance = std::size_t{16} << 20;
    const std::size_t needed = out_.size() + extra;
    if (needed <= out_.capacity()) return;
    // Without a declared size the capacity at least doubles, so appending many blocks copies the
    // earlier output only a few times.
    std::size_t target = std::max(needed, 2 * out_.capacity());
    if (state.content_size) {
      // For a declared 100 MiB and a capacity of 64 KiB, the steps are 16 MiB, then 64 MiB, then
      // the declared size plus slack.
      const std::uint64_t declared = state.output_start + *state.content_size + kSequenceSlack;
      const std::size_t allowed = std::max({needed, 4 * out_.capacity(), kGrowthAllowance});
      // When the frame already needs more than it declared, the doubled target stands; data_frame
      // reports the mismatch after the last block.
      if (declared >= needed) target = static_cast<std::size_t>(std::min<std::uint64_t>(declared, allowed));
    }
    out_.reserve(target);
  }

  DewrapResult<std::size_t> skippable_frame(std::size_t pos, std::uint32_t magic) {
    if (input_.size() - pos < 8) return truncated();
    const std::uint64_t length = platform::le::load(input_.data() + pos + 4, 4);
    // Subtracting from the input size, rather than adding length to pos, keeps a huge length from
    // wrapping; the check for 8 bytes above keeps the subtraction itself from going below zero.
    if (input_.size() - pos - 8 < length) return truncated();
    const auto* payload = input_.data() + pos + 8;
    // The payload is copied, so the record does not depend on the input. The output size is noted
    // to tell where between the data frames' outputs this frame stood.
    frames_.emplace_back(SkippableFrame{magic, platform::Bytes(payload, payload + length), pos,
                                            length + 8, out_.size()});
    return pos + 8 + static_cast<std::size_t>(length);
  }

  DewrapResult<FrameHeader> frame_header(std::size_t pos) {
    // Four bytes of magic and the descriptor, which decides how long the rest of the header is.
    if (input_.size() - pos < 5) return truncated();
    const std::uint8_t descriptor = input_[pos + 4];
    if (descriptor & 0x08) return corrupt("zstd frame header reserved bit is non-zero");
    const unsigned size_flag = descriptor >> 6;
    const bool single_segment = (descriptor >> 5) & 1;
    const unsigned dictionary_flag = descriptor & 3;
    static constexpr unsigned kDictionaryIdBytes[4] = {0, 1, 2, 4};
    const unsigned id_bytes = kDictionaryIdBytes[dictionary_flag];
    // Flags 1, 2 and 3 mean 2, 4 and 8 bytes. Flag 0 means no size field, except in a
    // single-segment frame, where it means one byte.
    const unsigned size_bytes = size_flag == 0 ? (single_segment ? 1 : 0) : (1u << size_flag);
    // Descriptor 0x64 has size flag 1, single segment, a checksum and no dictionary id, so the
    // header takes 5 + 0 + 0 + 2 = 7 bytes.
    const std::size_t header_length = 5 + (single_segment ? 0 : 1) + id_bytes + size_bytes;
    // Checked once for the whole header, so the field reads below need no checks of their own.
    if (input_.size() - pos < header_length) return truncated();

    FrameHeader header;
    DataFrame& span = header.span;
    span.checksum = (descriptor >> 2) & 1;
    span.single_segment = single_segment;
    span.has_window_descriptor = !single_segment;
    span.start = pos;
    span.output_start = out_.size();
    header.header_length = header_length;
    const std::uint8_t* p = input_.data() + pos + 5;
    if (!single_segment) {
      span.window_descriptor = *p++;
      const unsigned exponent = span.window_descriptor >> 3;
      const unsigned mantissa = span.window_descriptor & 7;
      const std::uint64_t base = std::uint64_t{1} << (exponent + 10);
      // Descriptor 0x51 has exponent 10 and mantissa 1: the base is 1 MiB and the window 1 MiB +
      // 128 KiB. The largest exponent, 31, gives a base of 2^41, far from overflowing.
      header.window = base + (base / 8) * mantissa;
      if (header.window > kWindowCap) {
        return std::unexpected(DewrapError::output_too_large(header.window, static_cast<std::size_t>(limit_)));
      }
    }
    span.dictionary_id = static_cast<std::uint32_t>(platform::le::load(p, id_bytes));
    p += id_bytes;
    // An id field that holds 0 is treated like an absent one, and a dictionary the caller passed
    // then stays unused for this frame.
    if (span.dictionary_id != 0) {
      // A dictionary with id 7 serves frames that name 7 and fails those that name 9; one with id
      // 0 serves both.
      if (dictionary_ == nullptr || (dictionary_->id != 0 && dictionary_->id != span.dictionary_id) ||
          !dictionary_is_sound(*dictionary_)) {
        return std::unexpected(DewrapError::invalid_dictionary());
      }
      span.dictionary_used = true;
    }
    if (size_bytes > 0) {
      std::uint64_t size = platform::le::load(p, size_bytes);
      // The two-byte field holds the size less 256, so it spans 256 to 65,791.
      if (size_bytes == 2) size += 256;
      span.content_size = size;
      const std::uint64_t so_far = out_.size();
      // An eight-byte size may be near 2^64. Saturating the sum keeps it from wrapping to a small
      // total that would pass the limit check.
      const std::uint64_t total = size > std::numeric_limits<std::uint64_t>::max() - so_far
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : so_far + size;
      TARNEL_TRY(check_limit(total));
      // A single-segment frame has no window descriptor; its window is the whole content, already
      // held to the output limit just above.
      if (single_segment) header.window = size;
    }
    return header;
  }

  FrameState frame_state(const FrameHeader& header) const {
    FrameState state;
    state.window = header.window;
    state.single_segment = header.span.single_segment;
    // A single-segment frame of 500 bytes gets a block maximum of 500, while a frame with a 1 MiB
    // window gets kBlockMax.
    state.block_max = state.single_segment ? std::min<std::uint64_t>(header.window, kBlockMax)
                                           : std::min<std::uint64_t>(std::max<std::uint64_t>(header.window, 1024),
                                                                     kBlockMax);
    state.output_start = out_.size();
    state.content_size = header.span.content_size;
    if (header.span.dictionary_used) {
      // A copy, since a later compressed literals section overwrites the frame's table in place
      // and must not touch the caller's dictionary.
      state.huffman = dictionary_->literals;
      use_dictionary_cells(dictionary_->literal_lengths, SequenceField::LiteralLength, state.literal_lengths);
      use_dictionary_cells(dictionary_->offsets, SequenceField::Offset, state.offsets);
      use_dictionary_cells(dictionary_->match_lengths, SequenceField::MatchLength, state.match_lengths);
      for (int i = 0; i < 3; ++i) state.repeat[i] = dictionary_->repeat_offsets[i];
      // Only a view of the content, so the dictionary must stay alive and unchanged while the
      // frame decodes.
      state.history = dictionary_->content;
    }
    return state;
  }

  DewrapResult<std::size_t> data_frame(std::size_t pos) {
    auto header = TARNEL_TRY(frame_header(pos));
    std::size_t cursor = pos + header.header_length;
    // Only the first data frame reserves here; after that ensure_room alone decides on growth.
    if (!reserved_) {
      // Guesses four times the remaining input, held between 256 bytes and 64 KiB, then cut to the
      // declared size or else the limit. 1,000 bytes left reserve 4,000.
      std::uint64_t reserve = std::min<std::uint64_t>(std::max<std::uint64_t>(4 * (input_.size() - cursor), 256), 65536);
      reserve = std::min(reserve, header.span.content_size.value_or(limit_));
      out_.reserve(static_cast<std::size_t>(reserve));
      reserved_ = true;
    }
    FrameState state = frame_state(header);
    bool last = false;
    while (!last) {
      // The cursor never passes the end of the input, because each step checks its length before
      // moving on, so this subtraction cannot wrap.
      if (input_.size() - cursor < 3) return truncated();
      // Bit 0 marks the last block, bits 1 and 2 hold the type and the other 21 the size. Bytes 25
      // 03 00 read as 0x325: last block, type 2, size 100.
      const auto block_header = static_cast<std::uint32_t>(platform::le::load(input_.data() + cursor, 3));
      cursor += 3;
      last = block_header & 1;
      const unsigned type = (block_header >> 1) & 3;
      const std::uint32_t size = block_header >> 3;
      auto next = TARNEL_TRY(block(state, type, size, cursor));
      cursor = next;
    }
    DataFrame span = header.span;
    span.output_length = out_.size() - state.output_start;
    // Can only be judged after the last block, since the blocks do not say in advance how much
    // they will produce together.
    if (span.content_size && *span.content_size != span.output_length) {
      return corrupt("zstd frame content size mismatch");
    }
    if (span.checksum) {
      if (input_.size() - cursor < 4) return truncated();
      const auto stored = static_cast<std::uint32_t>(platform::le::load(input_.data() + cursor, 4));
      cursor += 4;
      // The stored checksum is the low 32 bits of XXH64 over this frame's output alone, hence the
      // subspan past what earlier frames produced.
      const auto computed = static_cast<std::uint32_t>(
          xxhash64(std::span<const std::uint8_t>(out_).subspan(state.output_start), 0));
      if (stored != computed) return std::unexpected(DewrapError::checksum_mismatch(stored, computed));
    }
    span.length = cursor - pos;
    frames_.emplace_back(std::move(span));
    return cursor;
  }

  DewrapResult<std::size_t> block(FrameState& state, unsigned type, std::uint32_t size, std::size_t cursor) {
    switch (type) {
      case kRawBlock:
        if (size > kBlockMax || (state.single_segment && size > state.block_max)) {
          return corrupt("zstd raw block exceeds maximum block size");
        }
        TARNEL_TRY(check_limit(std::uint64_t{out_.size()} + size));
        // The limit and the input are both checked before ensure_room, so a false size fails
        // before memory is reserved for it.
        if (input_.size() - cursor < size) return truncated();
        ensure_room(state, size);
        out_.insert(out_.end(), input_.begin() + cursor, input_.begin() + cursor + size);
        return cursor + size;
      case kRleBlock:
        if (size > kBlockMax || (state.single_segment && size > state.block_max)) {
          return corrupt("zstd rle block exceeds maximum block size");
        }
        TARNEL_TRY(check_limit(std::uint64_t{out_.size()} + size));
        if (input_.size() - cursor < 1) return truncated();
        ensure_room(state, size);
        // Here the size counts output bytes, while the input holds a single byte to repeat; that
        // is why the cursor moves by one and not by size.
        out_.insert(out_.end(), size, input_[cursor]);
        return cursor + 1;
      case kCompressedBlock: {
        // The size of a compressed block is its length in the input. What it produces is bounded
        // later, against block_max and the limit.
        if (size > kBlockMax) return corrupt("zstd compressed block size exceeds 128 KiB");
        if (input_.size() - cursor < size) return truncated();
        TARNEL_TRY(compressed_block(state, input_.subspan(cursor, size)));
        return cursor + size;
      }
      default:
        return corrupt("zstd reserved block type 3");
    }
  }

  // Fills literals_ (or points it into the input) and gives the section's size.
  DewrapResult<std::size_t> literals_section(FrameState& state, std::span<const std::uint8_t> block) {
    if (block.empty()) return truncated();
    const unsigned type = block[0] & 3;
    const unsigned format = (block[0] >> 2) & 3;
    if (type == kRawLiterals || type == kRleLiterals) {
      std::size_t header = 1;
      // The one-byte header has a 5-bit size whose lowest bit is the upper format bit, so formats
      // 0 and 2 both mean this form. Byte 0x28 reads as format 2 and size 5.
      std::size_t size = block[0] >> 3;
      if (format == 1) {
        header = 2;
      } else if (format == 3) {
        header = 3;
      }
      if (block.size() < header) return truncated();
      // Twelve bits, the low four in the first byte: C4 12 gives 12 + (0x12 << 4) = 300.
      if (header == 2) size = (block[0] >> 4) + (std::size_t{block[1]} << 4);
      if (header == 3) {
        size = (block[0] >> 4) + (std::size_t{block[1]} << 4) + (std::size_t{block[2]} << 12);
        // Only the 20-bit form needs this check, as the shorter ones end at 31 and 4,095.
        if (size > kBlockMax) return corrupt("zstd literals exceed 128 KiB");
      }
      if (type == kRawLiterals) {
        if (block.size() - header < size) return truncated();
        literals_ = with_readable_slack(block.subspan(header, size));
        return header + size;
      }
      if (block.size() - header < 1) return truncated();
      // Reserves more than the size so that the sequence copies may read a little past the last
      // literal and still stay within the allocation.
      literal_buffer_.reserve(size + kLiteralSlack);
      literal_buffer_.assign(size, block[header]);
      literals_ = literal_buffer_;
      return header + 1;
    }

    const bool four_streams = format != 0;
    // Two size fields after four bits of type and format: 10-bit sizes fill 3 bytes, 14-bit sizes
    // 4 and 18-bit sizes 5. Format 0 has the same layout as format 1 but a single stream.
    const std::size_t header = format <= 1 ? 3 : format + 2;
    if (block.size() < header) return truncated();
    const std::uint64_t fields = platform::le::load(block.data(), static_cast<unsigned>(header));
    const unsigned size_bits = format <= 1 ? 10 : (format == 2 ? 14 : 18);
    const std::size_t mask = (std::size_t{1} << size_bits) - 1;
    const std::size_t regenerated = (fields >> 4) & mask;
    const std::size_t compressed = (fields >> (4 + size_bits)) & mask;
    if (format == 3 && regenerated > kBlockMax) return corrupt("zstd compressed literals exceed 128 KiB");
    if (block.size() - header < compressed) return truncated();
    std::span<const std::uint8_t> body = block.subspan(header, compressed);
    if (type == kCompressedLiterals) {
      // A failure ends the decoding, so the frame's table may be overwritten.
      HuffmanTable& table = state.huffman ? *state.huffman : state.huffman.emplace();
      const std::size_t tree_size = TARNEL_TRY(read_huffman_tree(body, table));
      // The compressed size covers the tree description and the streams, so the tree is cut off
      // before the streams are read. Treeless literals have nothing to cut.
      body = body.subspan(tree_size);
    } else if (!state.huffman) {
      return corrupt("zstd treeless literals without prior huffman table");
    }
    literal_buffer_.reserve(regenerated + kLiteralSlack);
    // The size is set before decoding because the Huffman decoders write through raw pointers into
    // the buffer.
    literal_buffer_.resize_for_overwrite(regenerated);
    if (!four_streams) {
      TARNEL_TRY(decode_huffman_stream(*state.huffman, body, regenerated, literal_buffer_.data()));
    } else {
      TARNEL_TRY(decode_four_streams(*state.huffman, body, regenerated));
    }
    // Taken only after the buffer has reached its final size, since a reallocation would leave the
    // span pointing at freed memory.
    literals_ = literal_buffer_;
    return header + compressed;
  }

  // Raw literals are read in place when the input goes on far enough past
  // them for the sequence copies' slack, and copied otherwise.
  std::span<const std::uint8_t> with_readable_slack(std::span<const std::uint8_t> raw) {
    // Measured to the end of the whole input, not of the block, so the bytes of following blocks
    // can serve as slack.
    const auto after = static_cast<std::size_t>(input_.data() + input_.size() - (raw.data() + raw.size()));
    if (after >= kLiteralSlack) return raw;
    literal_buffer_.reserve(raw.size() + kLiteralSlack);
    literal_buffer_.assign(raw.begin(), raw.end());
    return literal_buffer_;
  }

  DewrapResult<void> decode_four_streams(const HuffmanTable& table, std::span<const std::uint8_t> body,
                                         std::size_t regenerated) {
    if (body.size() < 6 || regenerated < 6) return corrupt("zstd 4-stream literals too short for jump table");
    const std::size_t sizes[3] = {static_cast<std::size_t>(platform::le::load(body.data(), 2)),
                                  static_cast<std::size_t>(platform::le::load(body.data() + 2, 2)),
                                  static_cast<std::size_t>(platform::le::load(body.data() + 4, 2))};
    // Stream sizes are stored for the first three only; the fourth takes the rest. The >= makes
    // sure that it has at least one byte.
    if (sizes[0] == 0 || sizes[1] == 0 || sizes[2] == 0 || 6 + sizes[0] + sizes[1] + sizes[2] >= body.size()) {
      return corrupt("zstd 4-stream jump table out of bounds");
    }
    // Rounded up, so the first three streams give equal counts and the fourth what remains: 10
    // literals split into 3, 3, 3 and 1, and 6 into 2, 2, 2 and 0.
    const std::size_t quarter = (regenerated + 3) / 4;
    if (3 * quarter > regenerated) return corrupt("zstd 4-stream target underflow");
    std::array<std::span<const std::uint8_t>, 4> streams;
    std::array<std::size_t, 4> counts;
    std::array<std::uint8_t*, 4> outs;
    std::size_t offset = 6;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::size_t stream_size = i < 3 ? sizes[i] : body.size() - offset;
      streams[i] = body.subspan(offset, stream_size);
      counts[i] = i < 3 ? quarter : regenerated - 3 * quarter;
      // Each stream's place in the output is known in advance, so the four can be decoded side by
      // side and still leave the literals contiguous.
      outs[i] = literal_buffer_.data() + i * quarter;
      offset += stream_size;
    }
    TARNEL_TRY(decode_four_huffman_streams(table, streams, counts, outs));
    return {};
  }

  DewrapResult<void> compressed_block(FrameState& state, std::span<const std::uint8_t> block) {
    auto literals_size = TARNEL_TRY(literals_section(state, block));
    std::span<const std::uint8_t> rest = block.subspan(literals_size);
    if (rest.empty()) return truncated();
    std::size_t count = rest[0];
    std::size_t header = 1;
    if (count >= 128) {
      header = count == 255 ? 3 : 2;
      if (rest.size() < header) return truncated();
      // A first byte below 128 is the count itself. Bytes 81 05 give (1 << 8) + 5 = 261, and FF 10
      // 00 give 16 + 0x7F00 = 32,528.
      count = count == 255 ? rest[1] + (std::size_t{rest[2]} << 8) + 0x7F00 : ((count - 128) << 8) + rest[1];
    }
    // With no sequences the literals are the block's whole output, so the block maximum and the
    // limit, otherwise handed on in SequenceBounds, are checked here.
    if (count == 0) {
      if (rest.size() != header) return corrupt("trailing bytes after zero-sequence header");
      if (literals_.size() > state.block_max) return corrupt("zstd literals exceed block maximum size");
      TARNEL_TRY(check_limit(std::uint64_t{out_.size()} + literals_.size()));
      ensure_room(state, literals_.size());
      out_.insert(out_.end(), literals_.begin(), literals_.end());
      return {};
    }
    if (rest.size() < header + 1) return truncated();
    const std::uint8_t modes = rest[header];
    if (modes & 3) return corrupt("zstd sequence compression modes reserved bits set");
    std::size_t position = header + 1;
    // The table descriptions follow each other in the order literal lengths, offsets, match
    // lengths, and position runs on from one call to the next, so these calls must not be
    // reordered.
    auto ll_table = TARNEL_TRY(
        select_sequence_cells(modes >> 6, rest, position, state.literal_lengths, SequenceField::LiteralLength));
    auto of_table =
        TARNEL_TRY(select_sequence_cells((modes >> 4) & 3, rest, position, state.offsets, SequenceField::Offset));
    auto ml_table = TARNEL_TRY(
        select_sequence_cells((modes >> 2) & 3, rest, position, state.match_lengths, SequenceField::MatchLength));
    // subspan requires a start within the span, so this must come before the call below.
    if (position > rest.size()) return truncated();
    return execute_sequences(state, rest.subspan(position), count, *ll_table, *of_table, *ml_table);
  }

  DewrapResult<void> execute_sequences(FrameState& state, std::span<const std::uint8_t> stream, std::size_t count,
                                       const SequenceCellTable& ll_table, const SequenceCellTable& of_table,
                                       const SequenceCellTable& ml_table) {
    // Both output counts are needed: the limit applies to all frames together, while the other
    // figure covers only what this frame has produced.
    const SequenceBounds bounds{state.window,
                                state.block_max,
                                limit_,
                                out_.size(),
                                out_.size() - state.output_start,
                                state.history.size(),
                                literals_.size()};
    const std::size_t room = block_room(state);
    // Room is made before decoding starts, with slack beyond what the block may produce for copies
    // that write past their end.
    ensure_room(state, room + kSequenceSlack);
    return decode_sequences(stream, count, SequenceTables{&ll_table, &of_table, &ml_table}, bounds, state.repeat,
                            literals_, state.history, SequenceTarget{&out_, state.output_start, room});
  }

  // What a compressed block can produce: the block maximum, cut to what the
  // limit allows and, with a declared content size, to what the frame still
  // owes, so the last block of a frame needs no growth past its exact size.
  std::size_t block_room(const FrameState& state) const {
    // With a limit of 1,000,000, a declared 300,000 and 262,144 bytes produced, the room is 37,856
    // instead of the full block maximum.
    std::uint64_t room = std::min<std::uint64_t>(state.block_max, limit_ - out_.size());
    if (state.content_size) {
      const std::uint64_t produced = out_.size() - state.output_start;
      // Zero when the frame has already produced all it declared or more, which also keeps the
      // subtraction from wrapping.
      room = std::min(room, *state.content_size > produced ? *state.content_size - produced : 0);
    }
    return static_cast<std::size_t>(room);
  }

  std::span<const std::uint8_t> input_;
  const ZstdDictionary* dictionary_;
  std::uint64_t limit_;
  platform::Bytes out_;
  std::vector<ZstdFrameSpan> frames_;
  // Reused by later blocks, so its memory is not allocated anew for each literals section.
  platform::Bytes literal_buffer_;
  // The current block's literals, lying either in input_ or in literal_buffer_; the next literals
  // section replaces them.
  std::span<const std::uint8_t> literals_;
  bool reserved_ = false;
};

}  // namespace

DewrapResult<ZstdDecoded> decompress_detailed(std::span<const std::uint8_t> input, const ZstdDictionary* dictionary,
                                              std::uint64_t limit) {
  return Decoder(input, dictionary, limit).run();
}

DewrapResult<platform::Bytes> decompress_bounded(std::span<const std::uint8_t> input,
                                                 std::uint64_t limit) {
  // With no dictionary given, a frame that names a non-zero dictionary id fails with
  // invalid_dictionary.
  auto decoded = TARNEL_TRY(decompress_detailed(input, nullptr, limit));
  // The explicit move matters: returning a member of a local object would otherwise copy the whole
  // output.
  return std::move(decoded.output);
}

}  // namespace tarnel::dewrap::zstd
