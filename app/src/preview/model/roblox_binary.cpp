// The binary form: a 32-byte header ("<roblox!", 89 FF 0D 0A 1A 0A and 18
// bytes not read), then chunks, each a 4-byte name, compressed and
// uncompressed lengths (32-bit little-endian), 4 reserved bytes and the
// payload. INST names a class and its instances, PROP holds one property of
// every instance of a class, PRNT pairs children with parents.

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "app/preview/model/roblox_chunk.h"
#include "app/preview/model/roblox_part.h"
#include "app/preview/model/roblox_read.h"
#include "text/text.h"

namespace tarnel::app::preview::model::roblox {
namespace {

constexpr std::uint8_t kSignature[14] = {'<', 'r', 'o', 'b', 'l', 'o', 'x', '!', 0x89, 0xFF, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t kHeader = 32;
constexpr std::size_t kChunkHeader = 16;
// The 32-byte header plus one 16-byte chunk header. `binary` walks the chunks only from this size
// up, which keeps the first subtraction in `read_chunks` from wrapping.
constexpr std::size_t kMinWithChunks = 48;
// Covers the sum of the decoded lengths of all chunks that are read, not each chunk alone.
constexpr std::size_t kDecodedBudget = 512u * 1024 * 1024;
constexpr std::size_t kMaxReferents = 1'000'000;
constexpr std::size_t kMaxPairs = 1'000'000;
constexpr float kInvisible = 0.99f;

constexpr std::uint8_t kVector3 = 0x0E, kEnum = 0x12, kCFrame = 0x10, kColor3uint8 = 0x1A, kFloat = 0x04;

using Rotation = std::array<float, 9>;
using Triple = std::array<float, 3>;

// One INST chunk's class, filled in by later PROP chunks. A property stays empty until its chunk
// is read whole, and then holds exactly `count` entries; `parts_of` relies on that to index
// without checks. `referents` is either empty or also `count` long.
struct Class {
  std::string name;
  std::vector<std::int32_t> referents;
  std::optional<std::vector<Triple>> positions;
  std::optional<std::vector<Rotation>> rotations;
  std::optional<std::vector<Triple>> sizes;
  std::optional<std::vector<std::uint32_t>> shapes;
  std::optional<std::vector<Colour>> colours;
  std::optional<std::vector<float>> transparencies;
  std::uint64_t count = 0;
};

struct File {
  // Ordered by class id, so parts come out in the same order on every run.
  std::map<std::uint32_t, Class> classes;
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;  // child, parent
  bool has_pairs = false;
  std::size_t referents_left = kMaxReferents;
};

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// Which axis direction a basic rotation's digit names: +X, +Y, +Z, -X, -Y, -Z.
Triple direction(int d) {
  // The remainder picks the axis and the half picks the sign: 4 gives axis 1 with -1, which is -Y.
  Triple v{0, 0, 0};
  v[d % 3] = d < 3 ? 1.0f : -1.0f;
  return v;
}

std::optional<Rotation> basic_rotation(std::uint8_t id) {
  // The id less one is a two-digit number in base 6, its digits naming the first two columns. Id 2
  // gives digits 0 and 1, so +X and +Y; their cross product is +Z, and the result is the identity.
  const int u = (id - 1) / 6, v = (id - 1) % 6;
  // Two columns on the same axis span no rotation, as their cross product is zero: id 1 pairs +X
  // with +X, and id 4 pairs +X with -X.
  if (u % 3 == v % 3) return std::nullopt;
  const Triple a = direction(u), b = direction(v);
  const Triple c = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  // Columns a, b and c, stored row by row.
  return Rotation{a[0], b[0], c[0], a[1], b[1], c[1], a[2], b[2], c[2]};
}

// All rotations come first, then all positions. Rotations vary in size, one id byte alone or
// followed by nine floats, so they have to be read through to find where the positions start. The
// class is changed only after both have been read.
bool read_cframes(Chunk& chunk, std::size_t n, Class& c) {
  std::vector<Rotation> rotations;
  // `n` comes from the file. Each rotation takes at least one byte, so the chunk's size caps the
  // reservation however large the count claims to be.
  rotations.reserve(std::min(n, chunk.size()));
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t id = 0;
    if (!chunk.byte(id)) return false;
    if (id == 0) {
      Rotation r;
      for (float& f : r) {
        // These nine are plain little-endian floats, unlike the positions below, which are stored
        // interleaved.
        if (!chunk.f32(f)) return false;
      }
      rotations.push_back(r);
    } else {
      // `basic_rotation` expects 1 to 36; a higher id ends the read, because the size of what
      // follows it is unknown.
      const auto r = id <= 36 ? basic_rotation(id) : std::nullopt;
      if (!r) return false;
      rotations.push_back(*r);
    }
  }
  std::vector<Triple> positions;
  if (!chunk.threes(n, positions)) return false;
  c.rotations = std::move(rotations);
  c.positions = std::move(positions);
  return true;
}

bool read_colours(Chunk& chunk, std::size_t n, Class& c) {
  // Dividing avoids an overflow in 3 * n, and once this passes none of the three takes below can
  // fail, so their results are not looked at.
  if (n > chunk.left() / 3) return false;
  std::span<const std::uint8_t> r, g, b;
  chunk.take(n, r);
  chunk.take(n, g);
  chunk.take(n, b);
  std::vector<Colour> colours(n);
  // The channels are stored as three runs: all reds, then all greens, then all blues.
  for (std::size_t i = 0; i < n; ++i) colours[i] = {r[i], g[i], b[i]};
  c.colours = std::move(colours);
  return true;
}

// false: the file gives no model.
bool read_inst(Chunk chunk, File& file, bool with_spots) {
  std::uint32_t id = 0;
  // A repeated class id rejects the file, so a class never changes its count after properties were
  // read against it.
  if (!chunk.u32(id) || file.classes.contains(id)) return false;
  Class c;
  std::uint8_t format = 0;
  std::uint32_t count = 0;
  // The 5 bytes are the format byte, which is read only to step over it, and the 32-bit count.
  if (!chunk.string(c.name) || chunk.left() < 5 || !chunk.byte(format) || !chunk.u32(count)) return false;
  c.count = count;
  // A class beyond the referent allowance is kept without referents rather than refused: its parts
  // can still be drawn. If the tree names one of its instances, though, `places` gives up all
  // spots.
  if (with_spots && count <= file.referents_left) {
    if (!chunk.referents(count, c.referents)) return false;
    file.referents_left -= count;
  }
  file.classes.emplace(id, std::move(c));
  return true;
}

bool read_prop(Chunk chunk, File& file) {
  std::uint32_t id = 0;
  if (!chunk.u32(id)) return false;
  const auto found = file.classes.find(id);
  // Properties of a class not yet declared are skipped without failing, so an INST chunk only has
  // an effect on PROP chunks that come after it.
  if (found == file.classes.end()) return true;
  Class& c = found->second;
  std::string name;
  std::uint8_t type = 0;
  if (!chunk.string(name) || !chunk.byte(type)) return false;
  name = text::ascii_lower(name);
  const std::size_t n = std::size_t(c.count);
  // Name and type must both match. A known name with another type falls through to the end and is
  // ignored, which leaves the property unset instead of misreading its bytes.
  if (name == "size" && type == kVector3) {
    std::vector<Triple> sizes;
    if (!chunk.threes(n, sizes)) return false;
    c.sizes = std::move(sizes);
  } else if (name == "shape" && type == kEnum) {
    std::vector<std::uint32_t> shapes;
    if (!chunk.spread(n, shapes)) return false;
    c.shapes = std::move(shapes);
  } else if (name == "cframe" && type == kCFrame) {
    return read_cframes(chunk, n, c);
  } else if (name == "color3uint8" && type == kColor3uint8) {
    return read_colours(chunk, n, c);
  } else if (name == "transparency" && type == kFloat) {
    std::vector<float> transparencies;
    if (!chunk.floats(n, transparencies)) return false;
    c.transparencies = std::move(transparencies);
  }
  return true;
}

bool read_prnt(Chunk chunk, File& file) {
  // One version byte and a 4-byte count, so the two reads below cannot fail.
  if (chunk.size() < 5) return false;
  std::uint8_t version = 0;
  std::uint32_t count = 0;
  chunk.byte(version);
  chunk.u32(count);
  // An oversized or second table is ignored, not treated as an error. The model is then drawn with
  // the first table's spots or none.
  if (count > kMaxPairs || file.has_pairs) return true;
  std::vector<std::int32_t> children, parents;
  // All children are stored first, then all parents, and each run starts its own running sum.
  if (!chunk.referents(count, children) || !chunk.referents(count, parents)) return false;
  for (std::size_t i = 0; i < count; ++i) file.pairs.emplace_back(children[i], parents[i]);
  file.has_pairs = true;
  return true;
}

// Walks the chunks; false when the file gives no model.
bool read_chunks(std::span<const std::uint8_t> bytes, File& file, bool with_spots) {
  std::size_t budget = kDecodedBudget;
  std::size_t at = kHeader;
  // `at` starts at 32 in a file of at least 48 bytes and afterwards only moves to an end already
  // checked, so the subtraction cannot wrap.
  while (bytes.size() - at >= kChunkHeader) {
    const auto name = bytes.subspan(at, 4);
    if (std::memcmp(name.data(), "END\0", 4) == 0) break;
    const std::size_t compressed = u32_at(bytes, at + 4), length = u32_at(bytes, at + 8);
    // A compressed length of 0 marks a payload stored as it is, whose size in the file is then the
    // uncompressed length.
    const std::size_t stored = compressed ? compressed : length;
    const std::size_t start = at + kChunkHeader;
    if (stored > bytes.size() - start) return false;
    // Moved on before the name is tested, so that skipping a chunk below still makes progress.
    at = start + stored;
    const bool inst = std::memcmp(name.data(), "INST", 4) == 0;
    const bool prop = std::memcmp(name.data(), "PROP", 4) == 0;
    const bool prnt = with_spots && std::memcmp(name.data(), "PRNT", 4) == 0;
    if (!inst && !prop && !prnt) continue;
    // The claimed length is charged before unpacking, so a small chunk that claims a huge size is
    // refused before any memory is spent on it.
    if (length > budget) return false;
    budget -= length;
    auto payload = unpack_chunk(bytes.subspan(start, stored), compressed != 0, length);
    if (!payload) return false;
    Chunk chunk(std::move(*payload));
    if (chunk.size() < 4) return false;
    const bool read = inst ? read_inst(std::move(chunk), file, with_spots)
                    : prop ? read_prop(std::move(chunk), file)
                           : read_prnt(std::move(chunk), file);
    if (!read) return false;
  }
  return true;
}

// The spots of the instances the tree reaches from its top; empty when the
// tree names a child without a class or reaches one twice.
std::unordered_map<std::int32_t, marks::Spot> places(const File& file) {
  std::unordered_map<std::int32_t, marks::Spot> spots;
  if (file.pairs.empty()) return spots;
  std::unordered_map<std::int32_t, const std::string*> class_of;
  // The pointers refer to names inside `file`, which outlives this map.
  for (const auto& [id, c] : file.classes) {
    for (std::int32_t r : c.referents) class_of[r] = &c.name;
  }
  std::unordered_map<std::int32_t, std::vector<std::int32_t>> children;
  // Children keep the order of the pairs; that order gives each one the index used in its spot.
  for (const auto& [child, parent] : file.pairs) children[parent].push_back(child);
  // Parent -1 stands for the top of the tree and has no spot of its own. Pairs that cannot be
  // reached from it get no spots.
  std::vector<std::pair<std::int32_t, std::optional<marks::Spot>>> stack = {{-1, std::nullopt}};
  while (!stack.empty()) {
    const auto [referent, spot] = stack.back();
    stack.pop_back();
    const auto list = children.find(referent);
    if (list == children.end()) continue;
    // The list is taken out before its entry is erased, and erasing it means that no parent is
    // expanded twice.
    const std::vector<std::int32_t> kids = std::move(list->second);
    children.erase(list);
    for (std::size_t i = 0; i < kids.size(); ++i) {
      const auto name = class_of.find(kids[i]);
      if (name == class_of.end()) return {};
      const marks::Spot child = marks::Spot::child(spot, i, *name->second);
      // The insert fails when the instance already has a spot, through a second parent or a loop.
      // All spots are dropped then, as its place would be ambiguous.
      if (!spots.emplace(kids[i], child).second) return {};
      stack.emplace_back(kids[i], child);
    }
  }
  return spots;
}

std::optional<std::vector<Part>> parts_of(const File& file, bool with_spots) {
  const auto spots = with_spots ? places(file) : std::unordered_map<std::int32_t, marks::Spot>{};
  std::vector<Part> parts;
  for (const auto& [id, c] : file.classes) {
    // Classes lacking a position, rotation or size are left out here, which is how instances with
    // nothing to draw drop away.
    if (!c.positions || !c.rotations || !c.sizes || c.count == 0) continue;
    for (std::size_t i = 0; i < c.count; ++i) {
      const auto value = c.shapes ? std::optional<std::uint32_t>((*c.shapes)[i]) : std::nullopt;
      const std::uint8_t shape = shape_of(c.name, value);
      if (shape == kNotDrawn) continue;
      // From 0.99 up the part is left out entirely; at 0.98 it is still added.
      if (c.transparencies && (*c.transparencies)[i] >= kInvisible) continue;
      Part part{(*c.positions)[i], (*c.rotations)[i], (*c.sizes)[i],
                c.colours ? (*c.colours)[i] : kDefaultColour, shape, std::nullopt};
      // `referents` is empty when spots were not asked for or the allowance ran out, so the index
      // needs this test.
      if (i < c.referents.size()) {
        if (auto s = spots.find(c.referents[i]); s != spots.end()) part.spot = s->second;
      }
      parts.push_back(part);
      // Too many parts give no model at all, not a truncated one.
      if (parts.size() > kMaxParts) return std::nullopt;
    }
  }
  return parts;
}

}  // namespace

std::optional<Model> binary(std::span<const std::uint8_t> bytes, bool with_spots) {
  if (bytes.size() < sizeof kSignature || std::memcmp(bytes.data(), kSignature, sizeof kSignature) != 0) {
    return std::nullopt;
  }
  File file;
  // A file with the signature but under 48 bytes skips the walk and goes on with no classes,
  // leaving `finish` to deal with an empty part list.
  if (bytes.size() >= kMinWithChunks && !read_chunks(bytes, file, with_spots)) return std::nullopt;
  const auto parts = parts_of(file, with_spots);
  if (!parts) return std::nullopt;
  return finish(*parts, with_spots);
}

}  // namespace tarnel::app::preview::model::roblox
