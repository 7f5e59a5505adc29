/*
 * Turns operation records into bytes and back, and names each record by a hash of those bytes.
 * Op::make fills an Op, encodes it and hashes the result, while Op::decode reads the same layout
 * field by field and hashes the bytes it was given, so both ways reach the same id. Writer and
 * Reader handle the fields in one fixed order, so a change to either side needs the same change to
 * the other. Branch names must be strictly ascending on both paths, and View::make puts a list
 * into that order.
 */
#include "tree/op_record.h"

#include <algorithm>
#include <cstring>

#include "cas/blake3.h"
#include "platform/bytes.h"
#include "platform/try.h"
#include "text/text.h"

namespace tarnel::tree::oplog {
namespace {

constexpr std::uint8_t kMagic[4] = {'T', 'O', 'P', '1'};

class Writer {
 public:
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { little_endian(v, 2); }
  void u32(std::uint32_t v) { little_endian(v, 4); }
  void u64(std::uint64_t v) { little_endian(v, 8); }
  void id(const cas::Hash32& h) { bytes(h.data(), 32); }
  platform::Bytes take() { return std::move(out_); }
  std::size_t size() const { return out_.size(); }

 private:
  // Lowest byte first, whatever the host's own byte order: 258 with width 2 becomes 2, then 1.
  void little_endian(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  platform::Bytes out_;
};

// Reads fields in order; any field that runs past the end is "cut short".
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

  // Each read checks this before it moves pos_, so pos_ never passes the end and the subtraction
  // cannot wrap. Comparing pos_ + n instead could overflow for a huge n.
  bool has(std::size_t n) const { return in_.size() - pos_ >= n; }
  std::size_t left() const { return in_.size() - pos_; }

  TreeResult<std::uint64_t> uint(int width) {
    if (!has(static_cast<std::size_t>(width))) return cut_short();
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= std::uint64_t{in_[pos_ + i]} << (8 * i);
    pos_ += static_cast<std::size_t>(width);
    return v;
  }
  TreeResult<cas::Hash32> id() {
    if (!has(32)) return cut_short();
    auto h = cas::Hash32::from_span(std::span<const std::uint8_t, 32>(in_.data() + pos_, 32));
    pos_ += 32;
    return h;
  }
  TreeResult<std::string> text(std::size_t n) {
    if (!has(n)) return cut_short();
    std::string s(reinterpret_cast<const char*>(in_.data() + pos_), n);
    pos_ += n;
    return s;
  }

  static std::unexpected<TreeError> cut_short() {
    return std::unexpected(TreeError::corrupt("an operation is cut short"));
  }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

std::unexpected<TreeError> corrupt(std::string_view text) {
  return std::unexpected(TreeError::corrupt(text));
}

TreeResult<std::vector<std::pair<std::string, cas::Hash32>>> decode_branches(Reader& in) {
  auto count = TARNEL_TRY(in.uint(4));
  std::vector<std::pair<std::string, cas::Hash32>> branches;
  // Each branch takes at least 35 bytes, so the count cannot make us reserve
  // more than the record itself could hold.
  branches.reserve(std::min<std::uint64_t>(count, in.left() / 35));
  // The count itself is not compared with the bytes left: one that is too high makes a later read
  // fail as cut short.
  for (std::uint64_t i = 0; i < count; ++i) {
    auto len = TARNEL_TRY(in.uint(2));
    if (len == 0 || len > kMaxBranchNameLen) return corrupt("a branch name is empty or too long");
    auto name = TARNEL_TRY(in.text(static_cast<std::size_t>(len)));
    if (!text::is_utf8(name)) return corrupt("a branch name is not text");
    // Strictly less refuses a repeated name as well as a wrong order, so one set of branches has
    // one byte form.
    if (!branches.empty() && !(branches.back().first < name)) {
      return corrupt("an operation's branches are not in order");
    }
    auto head = TARNEL_TRY(in.id());
    branches.emplace_back(std::move(name), head);
  }
  return branches;
}

}  // namespace

OpId op_id_of(std::span<const std::uint8_t> record) {
  return cas::blake3::domain_hash(kOpContext, record);
}

View View::make(const cas::Hash32& base, std::vector<std::pair<std::string, cas::Hash32>> pairs) {
  // Stability is what makes the last pair win: b=1, a=2, b=3 sorts to a=2, b=1, b=3, and the loop
  // then overwrites b's 1 with 3.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  View view{base, {}};
  for (auto& pair : pairs) {
    if (!view.branches.empty() && view.branches.back().first == pair.first) {
      view.branches.back().second = pair.second;
    } else {
      view.branches.push_back(std::move(pair));
    }
  }
  return view;
}

TreeResult<Op> Op::make(std::optional<OpId> previous, std::uint64_t time, std::string verb,
                        std::uint8_t kind, std::optional<cas::Hash32> extra, View view) {
  Op op;
  op.kind = kind;
  // A record of kind 0 has no place for an extra id, so a given one is dropped; otherwise this Op
  // would differ from its decoded form.
  op.extra = kind == 0 ? std::nullopt : extra;
  op.view = std::move(view);
  op.verb = std::move(verb);
  op.time = time;
  op.previous = previous;
  auto bytes = TARNEL_TRY(op.encode());
  op.id = op_id_of(bytes);
  return op;
}

// With no previous, kind 0, the verb "save" and no branches, the record takes 14 + 32 + 1 + 4 + 4
// = 55 bytes; a branch called "main" adds 2 + 4 + 32 = 38.
TreeResult<platform::Bytes> Op::encode() const {
  if (verb.empty() || verb.size() > kMaxVerbLen) return corrupt("an operation's verb is empty or too long");
  Writer out;
  out.bytes(kMagic, 4);
  out.u8(kind);
  out.u8(previous ? 1 : 0);
  out.u64(time);
  if (previous) out.id(*previous);
  if (kind != 0) out.id(extra.value_or(cas::Hash32{}));
  out.id(view.base);
  out.u8(static_cast<std::uint8_t>(verb.size()));
  out.bytes(verb.data(), verb.size());
  if (view.branches.size() > UINT32_MAX) return corrupt("an operation has too many branches");
  out.u32(static_cast<std::uint32_t>(view.branches.size()));
  const std::string* before = nullptr;
  for (const auto& [name, head] : view.branches) {
    if (name.empty() || name.size() > kMaxBranchNameLen) {
      return corrupt("a branch name is empty or too long");
    }
    if (before && !(*before < name)) return corrupt("an operation's branches are not in order");
    before = &name;
    out.u16(static_cast<std::uint16_t>(name.size()));
    out.bytes(name.data(), name.size());
    out.id(head);
    // Stops copying once the limit is passed, so a huge view does not build a huge buffer; the
    // check after the loop turns this into the error.
    if (out.size() > kMaxOpLen) break;
  }
  if (out.size() > kMaxOpLen) return corrupt("an operation is larger than any operation can be");
  return out.take();
}

TreeResult<Op> Op::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxOpLen) return corrupt("an operation is larger than any operation can be");
  if (bytes.size() < 4) return Reader::cut_short();
  if (std::memcmp(bytes.data(), kMagic, 4) != 0) return corrupt("this is not an operation");
  // Kind and flags need two bytes past the magic. With those known to be there, the two reads
  // below that are not checked cannot fail.
  if (bytes.size() < 6) return Reader::cut_short();
  Reader in(bytes.subspan(4));
  Op op;
  op.kind = static_cast<std::uint8_t>(*in.uint(1));
  std::uint8_t flags = static_cast<std::uint8_t>(*in.uint(1));
  if (flags > 1) return corrupt("an operation's flags are not ones that exist");
  auto time = TARNEL_TRY(in.uint(8));
  op.time = time;
  if (flags == 1) {
    auto previous = TARNEL_TRY(in.id());
    op.previous = previous;
  }
  if (op.kind > kMaxOpKind) return corrupt("an operation is of no known kind");
  if (op.kind != 0) {
    auto extra = TARNEL_TRY(in.id());
    op.extra = extra;
  }
  auto base = TARNEL_TRY(in.id());
  op.view.base = base;
  auto verb_len = TARNEL_TRY(in.uint(1));
  if (verb_len == 0 || verb_len > kMaxVerbLen) return corrupt("an operation's verb is empty or too long");
  auto verb = TARNEL_TRY(in.text(static_cast<std::size_t>(verb_len)));
  if (!text::is_utf8(verb)) return corrupt("an operation's verb is not text");
  op.verb = std::move(verb);
  auto branches = TARNEL_TRY(decode_branches(in));
  op.view.branches = std::move(branches);
  if (in.left() != 0) return corrupt("an operation has bytes after its last branch");
  // The checks above accept only what encode would write for the same fields, so encoding this Op
  // again gives these bytes and this id.
  op.id = op_id_of(bytes);
  return op;
}

}  // namespace tarnel::tree::oplog
