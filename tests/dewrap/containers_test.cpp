// Unwrapping and rebuilding containers written by real tools (Info-ZIP zip,
// gzip, pigz, zstd) and by reference libraries, and the refusals of damaged
// ones.

#include <gtest/gtest.h>

#include <lz4.h>
#include <sys/mman.h>

#include <cstring>
#include <span>
#include <string>

#include "dewrap/containers.h"
#include "dewrap/crc32.h"
#include "dewrap/lz4.h"
#include "dewrap/unwrap_zip.h"
#include "dewrap/zstd.h"
#include "dewrap/zstd_oracle.h"
#include "platform/byte_order.h"
#include "support/sample_data.h"
#include "support/scratch_folder.h"

namespace tarnel::dewrap {
namespace {

using testing::SampleKind;
using testing::ScratchFolder;
using testing::sample_bytes;

// The same cap rewrap applies. Two refusal tests below count on it lying under the sizes they
// declare: 0xFFFFFFF0 for a zip entry, and 0x7FFFFFFF plus 48 header bytes for a Roblox chunk.
// Raising it past either value would turn those cases into another error.
constexpr std::size_t kLimit = kMaxContainerBytes;

// A literal passed here becomes a string_view by its terminator, so the terminating zero is left
// out and a literal with a zero byte inside would be cut there.
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Joins the parts in the order given. Tests build expected canonical streams with it, so that
// order has to be the order of the entries in the archive.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Unwraps, writes the recipe to bytes, reads it back and rebuilds: the
// result must be the input exactly.
Dewrapped expect_exact_round_trip(const std::string& name, const Bytes& input, ContainerKind kind) {
  // The checks here are EXPECT with an explicit return, because ASSERT needs a void function and
  // this one returns a value. Streaming error() into a check costs nothing on success: GoogleTest
  // evaluates the message only when the check fails.
  auto unwrapped = dewrap_checked(name, input, kLimit);
  EXPECT_TRUE(unwrapped) << name << ": " << unwrapped.error();
  if (!unwrapped) return {};
  EXPECT_EQ(unwrapped->kind, kind) << name;
  EXPECT_EQ(unwrapped->recipe.kind, kind) << name;
  // The rebuild uses the recipe read back from bytes, not the one in memory, so a field that
  // to_bytes dropped would show up either in the comparison or as a wrong rebuild.
  auto recipe = DewrapRecipe::from_bytes(unwrapped->recipe.to_bytes());
  EXPECT_TRUE(recipe) << name << ": " << recipe.error();
  if (!recipe) return {};
  EXPECT_EQ(*recipe, unwrapped->recipe) << name;
  auto rebuilt = rewrap(unwrapped->canonical, *recipe);
  EXPECT_TRUE(rebuilt) << name << ": " << rebuilt.error();
  if (rebuilt) {
    // Compared inside EXPECT_TRUE, so a failure prints the name and not two whole archives.
    EXPECT_TRUE(*rebuilt == input) << name << " did not rebuild exactly";
  }
  // The proving form keeps an exact result as it is.
  auto proved = dewrap_exact(name, input, kLimit);
  // The && chain stops at a failed dewrap_exact before proved is dereferenced.
  EXPECT_TRUE(proved && proved->canonical == unwrapped->canonical && proved->recipe == unwrapped->recipe) << name;
  // Nothing reads unwrapped after this, so its buffers are moved to the caller. The early returns
  // above hand back an empty Dewrapped after recording the failure.
  return std::move(*unwrapped);
}

// std::get throws std::bad_variant_access when the payload is of another type. ContainerKind::Zip
// alone does not rule that out: an archive kept whole has that kind and an Empty payload.
const RecipePayload::Zip& zip_payload(const Dewrapped& d) { return std::get<RecipePayload::Zip>(d.recipe.payload.value); }
// The writable form lets a test set data_len for an edited entry. The canonical stream has no
// boundaries of its own, so rewrap learns from these lengths where one entry ends and the next
// begins.
RecipePayload::Zip& zip_payload(Dewrapped& d) { return std::get<RecipePayload::Zip>(d.recipe.payload.value); }

// ---- zip ----

class RealZip : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("zip");
    TARNEL_REQUIRE_TOOL("unzip");
    // The sizes are used as offsets further down. With a.txt, b.bin and c.rnd zipped in that
    // order, the canonical stream holds them at 0, 20000 and 27000 and ends at 30000. Changing a
    // size here means changing the offsets in the tests that edit a single byte.
    dir_.write("a.txt", sample_bytes(SampleKind::Text, 20000, 1));
    dir_.write("b.bin", sample_bytes(SampleKind::Mixed, 7000, 2));
    dir_.write("c.rnd", sample_bytes(SampleKind::Random, 3000, 3));
    // An entry without data: it adds to the entry count but no byte to the canonical stream.
    dir_.write("empty", Bytes{});
    ASSERT_TRUE(dir_.run("mkdir -p sub && cp a.txt sub/a2.txt"));
  }
  // Follows the order in which the commands of kZipOfFourFiles name the files, since the canonical
  // stream is the entries' contents one after another in archive order.
  Bytes all_contents() const {
    return concat({dir_.read("a.txt"), dir_.read("b.bin"), dir_.read("c.rnd"), dir_.read("empty")});
  }
  // GoogleTest builds a new fixture for each TEST_F, so SetUp fills this member again for each
  // test. Within one test the files stay from step to step, which is why the loops remove out.zip
  // first.
  ScratchFolder dir_;
};

// Archives of a.txt, b.bin, c.rnd and empty, each made as out.zip.
const char* const kZipOfFourFiles[] = {
    "zip -q -X -0 out.zip a.txt b.bin c.rnd empty",
    "zip -q -X -1 out.zip a.txt b.bin c.rnd empty",
    "zip -q -X -6 out.zip a.txt b.bin c.rnd empty",
    "zip -q -X -9 out.zip a.txt b.bin c.rnd empty",
    "zip -q -9 out.zip a.txt b.bin c.rnd empty && echo 'archive comment' | zip -q -z out.zip",
    "zip -q -fd -6 out.zip a.txt b.bin c.rnd empty",
    "zip -q -6 - a.txt b.bin c.rnd empty > out.zip",
};

TEST_F(RealZip, EveryLevelStoredEntriesAndCommentsRebuildExactly) {
  for (const char* command : kZipOfFourFiles) {
    SCOPED_TRACE(command);
    // zip updates an archive that already exists instead of starting afresh, so without the rm an
    // entry, comment or flag from the previous command could carry over into this one.
    ASSERT_TRUE(dir_.run(std::string("rm -f out.zip && ") + command));
    const Bytes zip = dir_.read("out.zip");
    const Dewrapped d = expect_exact_round_trip("out.zip", zip, ContainerKind::Zip);
    EXPECT_EQ(d.canonical, all_contents());
    // Four entries for 20000 + 7000 + 3000 + 0 bytes: the empty file must keep an entry of its own
    // although the canonical stream shows nothing of it.
    EXPECT_EQ(zip_payload(d).entries.size(), 4u);
  }
}

TEST_F(RealZip, StreamedInputWithDescriptorsAndFoldersRebuildExactly) {
  // The input comes from a pipe and -fd asks for data descriptors, so the local header does not
  // give the sizes. echo adds a newline, hence five canonical bytes.
  ASSERT_TRUE(dir_.run("echo data | zip -q -fd piped.zip -"));
  Dewrapped d = expect_exact_round_trip("piped.zip", dir_.read("piped.zip"), ContainerKind::Zip);
  EXPECT_EQ(d.canonical, text_bytes("data\n"));
  ASSERT_EQ(zip_payload(d).entries.size(), 1u);
  EXPECT_FALSE(zip_payload(d).entries[0].local_sizes);  // sizes sit in a descriptor

  ASSERT_TRUE(dir_.run("zip -q -r tree.zip sub a.txt"));
  d = expect_exact_round_trip("tree.zip", dir_.read("tree.zip"), ContainerKind::Zip);
  // The entries are sub/, sub/a2.txt and a.txt.
  EXPECT_EQ(zip_payload(d).entries.size(), 3u);  // the folder is an entry of no data
}

TEST_F(RealZip, JarLikeArchiveWithStoredManifestFirst) {
  ASSERT_TRUE(dir_.run("mkdir -p META-INF && printf 'Manifest-Version: 1.0\\r\\n\\r\\n' > META-INF/MANIFEST.MF"));
  // Two runs of zip: the first creates the archive with the manifest stored, the second adds the
  // rest at the default level behind it. That gives one archive with mixed codecs whose first
  // entry is stored.
  ASSERT_TRUE(dir_.run("zip -q -X -0 app.jar META-INF/MANIFEST.MF && zip -q -X -r app.jar a.txt b.bin sub"));
  const Dewrapped d = expect_exact_round_trip("app.jar", dir_.read("app.jar"), ContainerKind::Zip);
  const auto& entries = zip_payload(d).entries;
  // Stops the test before entries[0] is read if the archive came back with too few entries.
  ASSERT_GE(entries.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ZipCodec::Store>(entries[0].codec.item));
  const Bytes manifest = text_bytes("Manifest-Version: 1.0\r\n\r\n");
  // A stored first entry has to appear at the very start of the canonical stream: here 25 bytes,
  // 21 of text and two line ends of two bytes. The shell's printf turns the escapes into those
  // line ends.
  EXPECT_EQ(Bytes(d.canonical.begin(), d.canonical.begin() + static_cast<std::ptrdiff_t>(manifest.size())), manifest);
}

// Rebuilds after changing the canonical stream, writes the archive and asks
// Info-ZIP whether it is sound; returns what unzip extracts of `member`.
Bytes rebuilt_archive_contents(const ScratchFolder& dir, const Dewrapped& d, const Bytes& canonical,
                               const std::string& member) {
  // A failed rebuild is recorded and gives empty bytes back, so the caller's comparison with the
  // expected member fails as well instead of reading a file left by an earlier call.
  auto rebuilt = rewrap(canonical, d.recipe);
  EXPECT_TRUE(rebuilt) << rebuilt.error();
  if (!rebuilt) return {};
  dir.write("rebuilt.zip", *rebuilt);
  EXPECT_TRUE(dir.run("unzip -t rebuilt.zip")) << "unzip -t refused the rebuilt archive";
  // The folder x is emptied first so that no member of an earlier rebuild can pass for this one.
  // It stays afterwards, and callers may read further members from it.
  EXPECT_TRUE(dir.run("rm -rf x && mkdir x && cd x && unzip -q ../rebuilt.zip"));
  return dir.read("x/" + member);
}

TEST_F(RealZip, ChangedStoredEntryGetsItsCrcRecomputed) {
  ASSERT_TRUE(dir_.run("zip -q -X -0 stored.zip a.txt b.bin c.rnd"));
  const Dewrapped d = expect_exact_round_trip("stored.zip", dir_.read("stored.zip"), ContainerKind::Zip);
  Bytes changed = d.canonical;
  // b.bin starts at 20000, so this is its byte 10. The length stays the same and the recipe needs
  // no edit; what has to follow the change is the entry's CRC, which unzip -t compares with the
  // data.
  changed[20000 + 10] ^= 0x5A;  // inside b.bin, same length
  Bytes b = dir_.read("b.bin");
  b[10] ^= 0x5A;
  EXPECT_EQ(rebuilt_archive_contents(dir_, d, changed, "b.bin"), b);
}

TEST_F(RealZip, ChangedStoredEntryInADescriptorArchiveGetsTheDescriptorPatched) {
  ASSERT_TRUE(dir_.run("zip -q -X -0 -fd desc.zip a.txt b.bin c.rnd"));
  const Dewrapped d = expect_exact_round_trip("desc.zip", dir_.read("desc.zip"), ContainerKind::Zip);
  // Makes sure that b.bin's sizes and CRC really sit behind its data. If zip had put them in the
  // local header, the test would pass without touching a descriptor.
  ASSERT_FALSE(zip_payload(d).entries[1].local_sizes);
  // Byte 3 of b.bin and byte 5 of c.rnd. What follows the descriptor differs: another local header
  // after the middle entry, the central directory after the last one.
  for (std::size_t entry_at : {std::size_t{20000 + 3}, std::size_t{27000 + 5}}) {  // a middle entry, then the last
    Bytes changed = d.canonical;
    changed[entry_at] ^= 0xFF;
    const std::string member = entry_at < 27000 ? "b.bin" : "c.rnd";
    Bytes expected = dir_.read(member);
    expected[entry_at < 27000 ? 3 : 5] ^= 0xFF;
    EXPECT_EQ(rebuilt_archive_contents(dir_, d, changed, member), expected);
  }
}

TEST_F(RealZip, ChangedSizesMoveTheOffsetsBehindThem) {
  // The entry order becomes a.txt, c.rnd, b.bin, because the second run appends. The recipe
  // indexes and the concat below follow that order, not the alphabetical one.
  ASSERT_TRUE(dir_.run("zip -q -X -6 mixed.zip a.txt c.rnd && zip -q -X -0 mixed.zip b.bin"));
  Dewrapped d = expect_exact_round_trip("mixed.zip", dir_.read("mixed.zip"), ContainerKind::Zip);
  // Grow the deflated first entry (a.txt) and shrink the stored last one.
  Bytes a = dir_.read("a.txt");
  // Growing the first entry moves the local headers of both later ones, so their offsets in the
  // central directory and the directory's own offset must move too.
  a.insert(a.begin(), 500, 'x');
  Bytes c = dir_.read("c.rnd");
  Bytes b = dir_.read("b.bin");
  b.resize(100);
  Bytes changed = concat({a, c, b});
  auto& payload = std::get<RecipePayload::Zip>(d.recipe.payload.value);
  // The lengths have to add up to the edited stream: 20500 for a.txt, 3000 unchanged for c.rnd and
  // 100 for b.bin make 23600. With the old lengths rewrap would cut the entries at the wrong
  // places or run out of bytes.
  payload.entries[0].data_len = static_cast<std::uint32_t>(a.size());
  payload.entries[2].data_len = 100;
  EXPECT_EQ(rebuilt_archive_contents(dir_, d, changed, "a.txt"), a);
  // The extraction made by the call above is still in x, so the other two members are checked
  // without another rebuild.
  EXPECT_EQ(dir_.read("x/b.bin"), b);
  EXPECT_EQ(dir_.read("x/c.rnd"), c);
}

// Zipping from a pipe, Info-ZIP puts zip64 records behind a normal end record
// and zip64 sizes in the local header (output to a file) or in a data
// descriptor (output to a pipe). An entry that changes size moves the
// directory, and every one of them must follow, or readers refuse.
TEST_F(RealZip, ArchivesZippedFromAPipeStaySoundWhenAnEntryChangesSize) {
  struct Case {
    const char* command;
    // True when the entry is expected to have no sizes in its local header; in these two cases
    // that also means that no zip64 end record is expected.
    bool sizes_in_descriptor;
  };
  const Case cases[] = {{"cat a.txt | zip -q - - > out.zip", false}, {"cat a.txt | zip -q - - | cat > out.zip", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_TRUE(dir_.run(std::string("rm -f out.zip && ") + c.command));
    const Bytes zip = dir_.read("out.zip");
    const bool has_zip64_end = std::search(zip.begin(), zip.end(), std::begin(zip_format::kZip64EndSignature),
                                           std::end(zip_format::kZip64EndSignature)) != zip.end();
    // Pins what the installed zip wrote before anything is edited. The first command must give a
    // zip64 end record and the second none, so that the two rebuilds below exercise different
    // records.
    EXPECT_EQ(has_zip64_end, !c.sizes_in_descriptor);
    Dewrapped d = expect_exact_round_trip("out.zip", zip, ContainerKind::Zip);
    EXPECT_EQ(!zip_payload(d).entries[0].local_sizes, c.sizes_in_descriptor);
    Bytes shorter = dir_.read("a.txt");
    // Cut from 20000 to 5000 bytes and one byte flipped: the length, the CRC and the position of
    // the directory all change in a single rebuild.
    shorter.resize(5000);
    shorter[100] ^= 0x20;
    zip_payload(d).entries[0].data_len = 5000;
    // Info-ZIP names an entry read from standard input "-", and that is also the file unzip
    // writes.
    EXPECT_EQ(rebuilt_archive_contents(dir_, d, shorter, "-"), shorter);
  }
}

// A zip64 record that cannot be read as the writer meant it is refused, not
// left stale.
TEST_F(RealZip, Zip64RecordsThatCannotBePatchedAreRefused) {
  ASSERT_TRUE(dir_.run("cat a.txt | zip -q - - > out.zip"));
  const Bytes zip = dir_.read("out.zip");
  // Found by stepping back from the end of the file: end record, then locator, then zip64 end
  // record. This holds only because the archive has no comment and the zip64 record has no data
  // after its fixed part; the signature check below confirms it.
  const std::size_t end = zip.size() - zip_format::kEndRecordLen;
  const std::size_t locator = end - zip_format::kZip64LocatorLen;
  const std::size_t zip64_end = locator - zip_format::kZip64EndFixedLen;
  ASSERT_EQ(Bytes(zip.begin() + zip64_end, zip.begin() + zip64_end + 4),
            Bytes(std::begin(zip_format::kZip64EndSignature), std::end(zip_format::kZip64EndSignature)));
  Bytes no_zip64_end = zip;
  // Damages the third byte of the signature, so the locator still stands there but the record
  // before it is no longer recognised.
  no_zip64_end[zip64_end + 2] = 0;
  Bytes other_offset = zip;
  // Flips the lowest bit of the directory offset in the zip64 record, which then differs by one
  // from the offset in the normal end record.
  other_offset[zip64_end + zip_format::kZip64EndOffsetAt] ^= 1;
  Bytes no_zip64_extra = zip;
  no_zip64_extra[zip_format::kLocalHeaderLen + 1] = 0x99;  // the extra's id, after the name "-"
  struct Case {
    const char* what;
    Bytes archive;
    std::string_view refusal;
  };
  const Case cases[] = {
      {"no zip64 end record", no_zip64_end, "zip64 end record not found before its locator"},
      {"offsets disagree", other_offset, "zip64 end record disagrees with the end record"},
      {"sizes only in markers", no_zip64_extra, "changed zip entry has no zip64 sizes to patch"},
  };
  for (const Case& c : cases) {
    // All three damaged archives must still unwrap. The zip64 records matter once something has to
    // be patched, so the refusal is expected from rewrap and not from here.
    auto d = dewrap_checked("out.zip", c.archive, kLimit);
    ASSERT_TRUE(d) << c.what << ": " << d.error();
    Bytes shorter(d->canonical.begin(), d->canonical.begin() + 5000);
    // The shorter entry forces the patching. An unchanged stream could be put together again from
    // the recorded gaps without needing these records.
    zip_payload(*d).entries[0].data_len = 5000;
    auto rebuilt = rewrap(shorter, d->recipe);
    ASSERT_FALSE(rebuilt) << c.what;
    EXPECT_EQ(rebuilt.error(), DewrapError::invalid_recipe(c.refusal)) << c.what;
  }
}

// Info-ZIP's own unzip is misled by such a comment, so the rebuilt archive
// is checked by unwrapping it again.
TEST_F(RealZip, EndRecordSignatureInsideTheCommentIsNotPatched) {
  // The comment is 22 bytes, four of signature and 18 of filler, so it is as long as an end record
  // itself. Read as one, its comment length would be the two bytes "xx", 0x7878 or 30840, which
  // cannot fit in what is left of the file.
  ASSERT_TRUE(dir_.run("zip -q -X -0 c.zip a.txt b.bin && printf 'PK\\005\\006xxxxxxxxxxxxxxxxxx' | zip -q -z c.zip"));
  const Bytes original = dir_.read("c.zip");
  Dewrapped d = expect_exact_round_trip("c.zip", original, ContainerKind::Zip);
  Bytes a = dir_.read("a.txt");
  a.resize(1000);
  // Shrinks a.txt from 20000 to 1000 bytes, so the directory moves and the true end record has to
  // be patched with a new offset.
  std::get<RecipePayload::Zip>(d.recipe.payload.value).entries[0].data_len = 1000;
  const Bytes changed = concat({a, dir_.read("b.bin")});
  auto rebuilt = rewrap(changed, d.recipe);
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  // The comment must come out byte for byte the same. Patching at the signature nearest to the end
  // of the file would write the new offset into it.
  EXPECT_TRUE(std::equal(original.end() - 22, original.end(), rebuilt->end() - 22));  // the comment
  auto again = dewrap_checked("c.zip", *rebuilt, kLimit);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->canonical, changed);
}

TEST(ZipUnwrap, HandMadeEdgeCases) {
  // An empty archive: one gap of 22 bytes.
  Bytes empty = {0x50, 0x4B, 0x05, 0x06};
  // Twenty-two bytes are a whole end record without a comment. With the counts, size and offset at
  // zero there is no entry, and the recipe holds the record as its one gap.
  empty.resize(22, 0);
  const Dewrapped d = expect_exact_round_trip("e.zip", empty, ContainerKind::Zip);
  EXPECT_TRUE(d.canonical.empty());
  EXPECT_EQ(zip_payload(d).gaps, std::vector<Bytes>{empty});
  // ZIP64 markers: kept whole.
  Bytes zip64 = empty;
  // Bytes 10 and 11 are the total entry count, and 0xFFFF there means that the real count is in a
  // zip64 record. The result is still of kind Zip, but with an Empty payload and the whole archive
  // as canonical stream.
  zip64[10] = zip64[11] = 0xFF;
  const Dewrapped kept = expect_exact_round_trip("big.zip", zip64, ContainerKind::Zip);
  EXPECT_TRUE(std::holds_alternative<RecipePayload::Empty>(kept.recipe.payload.value));
  EXPECT_EQ(kept.canonical, zip64);
}

// A one-entry archive: local header, data, central entry, end record.
// `after_data` stands between the data and the central directory.
Bytes one_entry_zip(const Bytes& data, std::uint16_t method, std::uint32_t crc, std::uint16_t flags = 0,
                    const Bytes& after_data = {}) {
  // The parts have fixed sizes that the tests compute offsets from: 30 bytes of local header plus
  // the one-byte name put the data at 31, the central entry takes 46 + 1 = 47 bytes, and the end
  // record takes 22. The CRC and method are written as given and not checked against the data, so
  // callers can make archives that lie.
  Bytes z = {0x50, 0x4B, 0x03, 0x04, 20, 0};
  platform::le::append16(z, flags);
  platform::le::append16(z, method);
  platform::le::append32(z, 0);
  platform::le::append32(z, crc);
  // Compressed and uncompressed size are both the length of data, whatever the method says. They
  // are written even when flag 8 announces a descriptor.
  platform::le::append32(z, static_cast<std::uint32_t>(data.size()));
  platform::le::append32(z, static_cast<std::uint32_t>(data.size()));
  platform::le::append16(z, 1);
  platform::le::append16(z, 0);
  z.push_back('f');
  z.insert(z.end(), data.begin(), data.end());
  z.insert(z.end(), after_data.begin(), after_data.end());
  // Taken after after_data has gone in, so the end record points to the directory and not to the
  // descriptor before it.
  const std::size_t cd = z.size();
  z.insert(z.end(), {0x50, 0x4B, 0x01, 0x02, 20, 0, 20, 0});
  platform::le::append16(z, flags);
  platform::le::append16(z, method);
  platform::le::append32(z, 0);
  platform::le::append32(z, crc);
  platform::le::append32(z, static_cast<std::uint32_t>(data.size()));
  platform::le::append32(z, static_cast<std::uint32_t>(data.size()));
  platform::le::append16(z, 1);
  // Twelve zero bytes cover the remaining fields before the header offset: extra length, comment
  // length, disk number, and internal and external attributes.
  z.resize(z.size() + 12, 0);
  platform::le::append32(z, 0);
  z.push_back('f');
  const std::size_t cd_size = z.size() - cd;
  z.insert(z.end(), {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 1, 0, 1, 0});
  platform::le::append32(z, static_cast<std::uint32_t>(cd_size));
  platform::le::append32(z, static_cast<std::uint32_t>(cd));
  platform::le::append16(z, 0);
  return z;
}

TEST(ZipUnwrap, EncryptedAndUnknownMethodsAreKeptVerbatim) {
  const Bytes data = text_bytes("ciphertext bytes");
  // The first archive has flag 1, which marks encryption, and the second has method 12. Neither is
  // decoded, and the CRC 1234 was not computed from the data, so the round trip also shows that a
  // verbatim entry's CRC is not held against its bytes.
  for (const Bytes& zip : {one_entry_zip(data, 8, 1234, 1), one_entry_zip(data, 12, 1234)}) {
    const Dewrapped d = expect_exact_round_trip("v.zip", zip, ContainerKind::Zip);
    EXPECT_EQ(d.canonical, data);
    EXPECT_TRUE(std::holds_alternative<ZipCodec::Verbatim>(zip_payload(d).entries[0].codec.item));
  }
}

TEST(ZipUnwrap, Refusals) {
  const Bytes data = text_bytes("stored");
  const Bytes good = one_entry_zip(data, 0, crc32(data));
  ASSERT_TRUE(dewrap_checked("g.zip", good, kLimit));
  // The good archive is 31 + 6 + 47 + 22 = 106 bytes, so its directory starts at 37. Each case
  // below changes a field of a copy at a fixed distance from there or from the end record.
  const std::size_t cd = good.size() - 22 - 47;
  Bytes comment_past_end = good;
  // One byte behind an end record whose comment length is 0: the record no longer reaches exactly
  // to the end of the file, so it does not count as one.
  comment_past_end.push_back(0);
  Bytes cd_bounds = good;
  platform::le::store32(&cd_bounds[good.size() - 22 + 12], 1000);
  Bytes cd_signature = good;
  cd_signature[cd + 2] = 9;
  Bytes overrun = good;
  // Offset 28 holds the name length. With 40 instead of 1 the entry would need 86 bytes in a table
  // of 47.
  platform::le::store16(&overrun[cd + 28], 40);
  Bytes local_signature = good;
  platform::le::store32(&local_signature[cd + 42], 1);
  Bytes overlaps = good;
  // Both sizes are set to 1000 so that they agree; with only one changed the case could meet the
  // stored size check instead. Data from 31 to 1031 then runs past the directory at 37.
  platform::le::store32(&overlaps[cd + 20], 1000);
  platform::le::store32(&overlaps[cd + 24], 1000);
  Bytes size_mismatch = good;
  // Offset 24 is the uncompressed size. A stored entry must have equal sizes, and here it claims 7
  // against 6 stored bytes.
  platform::le::store32(&size_mismatch[cd + 24], 7);
  Bytes two_records = good;  // the end record claims 2 entries; the second reads past the table
  two_records[good.size() - 22 + 10] = 2;
  Bytes too_large = good;
  // Just below 0xFFFFFFFF, so it counts as a real size and not as a zip64 marker. The stored sizes
  // disagree here too, yet the expected error is the limit, so the sum of the declared sizes has
  // to be checked first.
  platform::le::store32(&too_large[cd + 24], 0xFFFFFFF0);
  struct Case {
    const char* what;
    Bytes bytes;
    DewrapError error;
  };
  const Case cases[] = {
      {"short", Bytes{0x50, 0x4B, 0x05, 0x06}, DewrapError::truncated_input()},
      {"comment past end", comment_past_end, DewrapError::corrupt_stream("zip archive missing valid EOCD record")},
      {"cd bounds", cd_bounds, DewrapError::corrupt_stream("zip central directory out of bounds")},
      {"cd signature", cd_signature, DewrapError::corrupt_stream("invalid zip central directory signature")},
      {"overrun", overrun, DewrapError::corrupt_stream("zip central directory entry overruns table")},
      {"local signature", local_signature, DewrapError::corrupt_stream("invalid zip local file header signature")},
      {"overlaps", overlaps, DewrapError::corrupt_stream("zip entry data overlaps central directory")},
      {"size mismatch", size_mismatch, DewrapError::corrupt_stream("stored zip entry size mismatch")},
      {"two records", two_records, DewrapError::truncated_input()},
      {"crc", one_entry_zip(data, 0, 0xABCD), DewrapError::checksum_mismatch(0xABCD, crc32(data))},
      {"sum above limit", too_large, DewrapError::output_too_large(0xFFFFFFF0ull, kLimit)},
  };
  for (const Case& c : cases) {
    // The whole error is compared, including its numbers, so the cases also fix which check comes
    // first when an archive breaks more than one rule.
    auto r = dewrap_checked("x.zip", c.bytes, kLimit);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  EXPECT_EQ(DewrapError::checksum_mismatch(0xABCD, 1).to_string(), "checksum mismatch (expected 0x0000abcd, got 0x00000001)");
}

TEST(ZipUnwrap, SameLocalOffsetTwiceOverlaps) {
  const Bytes data = text_bytes("stored");
  Bytes z = one_entry_zip(data, 0, crc32(data));
  const std::size_t cd = z.size() - 22 - 47;
  const Bytes record(z.begin() + static_cast<std::ptrdiff_t>(cd), z.end() - 22);
  Bytes end(z.end() - 22, z.end());
  z.resize(z.size() - 22);
  z.insert(z.end(), record.begin(), record.end());
  // Bytes 8 and 10 are the entry count on this disk and in total, and byte 12 is the directory
  // size, now 2 * 47 = 94. The directory's offset stays valid because the copy is appended to it.
  // Both entries are sound by themselves; what is wrong is that they claim the same local data.
  end[8] = end[10] = 2;
  platform::le::store32(&end[12], 2 * 47);
  z.insert(z.end(), end.begin(), end.end());
  auto r = dewrap_checked("x.zip", z, kLimit);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), DewrapError::corrupt_stream("overlapping zip local file entries"));
}

TEST(ZipRewrap, RecipeFaults) {
  const Bytes data = text_bytes("stored");
  const Bytes zip = one_entry_zip(data, 0, crc32(data));
  auto d = dewrap_checked("x.zip", zip, kLimit);
  ASSERT_TRUE(d);
  // Four bytes against a recorded length of 6, and then seven: the canonical stream must be used
  // up exactly by the entries.
  EXPECT_EQ(rewrap(text_bytes("stor"), d->recipe).error(),
            DewrapError::invalid_recipe("canonical zip stream shorter than entry lengths"));
  EXPECT_EQ(rewrap(text_bytes("stored!"), d->recipe).error(),
            DewrapError::invalid_recipe("canonical zip stream has trailing bytes"));
  DewrapRecipe bad = d->recipe;
  // The number of gaps is tied to the number of entries; an archive with no entries has one gap,
  // as the last case shows.
  std::get<RecipePayload::Zip>(bad.payload.value).gaps.pop_back();
  EXPECT_EQ(rewrap(data, bad).error(), DewrapError::invalid_recipe("zip recipe gap/entry count mismatch"));
  // Sizes deferred to a data descriptor that is not there: a changed entry
  // cannot be made sound, so the rebuild refuses.
  auto deferred = dewrap_checked("d.zip", one_entry_zip(data, 0, crc32(data), 8), kLimit);
  ASSERT_TRUE(deferred);
  EXPECT_TRUE(rewrap(data, deferred->recipe));
  // Same length, other bytes: the CRC alone is enough to need the descriptor.
  EXPECT_EQ(rewrap(text_bytes("STORED"), deferred->recipe).error(),
            DewrapError::invalid_recipe("changed zip entry has no data descriptor to patch"));
  // A descriptor without its optional signature is found by its old values.
  Bytes descriptor;
  // CRC, compressed size and uncompressed size, 12 bytes in all. The old values must be exactly
  // those of the entry, because without a signature there is nothing else to recognise the
  // descriptor by.
  platform::le::append32(descriptor, crc32(data));
  platform::le::append32(descriptor, static_cast<std::uint32_t>(data.size()));
  platform::le::append32(descriptor, static_cast<std::uint32_t>(data.size()));
  auto bare = dewrap_checked("d.zip", one_entry_zip(data, 0, crc32(data), 8, descriptor), kLimit);
  ASSERT_TRUE(bare);
  const Bytes changed = text_bytes("STORED");
  auto patched = rewrap(changed, bare->recipe);
  ASSERT_TRUE(patched) << patched.error();
  // Thirty bytes of local header, one of name and six of data put the descriptor at 37. Its first
  // field is the CRC.
  const std::size_t descriptor_at = 31 + data.size();
  EXPECT_EQ(platform::le::load32(&(*patched)[descriptor_at]), crc32(changed));
  EXPECT_EQ(dewrap_checked("d.zip", *patched, kLimit)->canonical, changed);
  // No entries: the single gap, and no canonical byte may be left over.
  DewrapRecipe none{ContainerKind::Zip, {RecipePayload::Zip{{}, {text_bytes("gap")}, {}}}};
  EXPECT_EQ(*rewrap({}, none), text_bytes("gap"));
  EXPECT_EQ(rewrap(text_bytes("x"), none).error(), DewrapError::invalid_recipe("canonical zip stream has trailing bytes"));
}

// ---- gzip ----

// gzip files of scene.blend, each made as out.gz.
const char* const kGzipOfScene[] = {
    "gzip -1 -c scene.blend > out.gz", "gzip -6 -c scene.blend > out.gz", "gzip -9 -c scene.blend > out.gz",
    "gzip -n -c scene.blend > out.gz", "pigz -1 -c scene.blend > out.gz", "pigz -9 -c scene.blend > out.gz",
    "pigz -n -c scene.blend > out.gz", "pigz -11 -c scene.blend > out.gz",
    "head -c 30000 scene.blend | gzip -c > out.gz && tail -c +30001 scene.blend | pigz -c >> out.gz",
};

// The 12-byte prefix makes the content recognisable as a Blender file under any name. The whole is
// 60012 bytes, so the command that splits it at 30000 gives two members, one from each tool; tail
// -c +30001 starts at the byte right after head's last one.
Bytes gzip_scene() { return concat({text_bytes("BLENDER-v300"), sample_bytes(SampleKind::Mixed, 60000, 4)}); }

TEST(RealGzip, BlenderFilesFromGzipAndPigzRebuildExactly) {
  TARNEL_REQUIRE_TOOL("gzip");
  TARNEL_REQUIRE_TOOL("pigz");
  ScratchFolder dir;
  const Bytes blend = gzip_scene();
  dir.write("scene.blend", blend);
  for (const char* command : kGzipOfScene) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(dir.run(command));
    const Bytes gz = dir.read("out.gz");
    const Dewrapped d = expect_exact_round_trip("scene.blend", gz, ContainerKind::BlendGzip);
    EXPECT_EQ(d.canonical, blend);
    // Found by content under another name too.
    expect_exact_round_trip("scene.blend.gz", gz, ContainerKind::BlendGzip);
  }
  // Two members with the same content: the canonical stream holds it twice, and the recipe must
  // keep two members and not join them.
  ASSERT_TRUE(dir.run("gzip -c scene.blend > one.gz && cp one.gz two.gz && cat one.gz two.gz > multi.gz"));
  const Dewrapped multi = expect_exact_round_trip("scene.blend", dir.read("multi.gz"), ContainerKind::BlendGzip);
  EXPECT_EQ(multi.canonical, concat({blend, blend}));
  EXPECT_EQ(std::get<RecipePayload::GzipMembers>(multi.recipe.payload.value).members.size(), 2u);
}

TEST(RealGzip, TarContentTextAndExtensionsDecideTheKind) {
  TARNEL_REQUIRE_TOOL("gzip");
  TARNEL_REQUIRE_TOOL("tar");
  ScratchFolder dir;
  dir.write("asset.txt", sample_bytes(SampleKind::Text, 5000, 5));
  ASSERT_TRUE(dir.run("tar cf pkg.tar asset.txt && gzip -c pkg.tar > pkg.tgz && gzip -c asset.txt > text.gz"));
  const Bytes tgz = dir.read("pkg.tgz");
  // The tar inside decides here: .tgz does not name a Unity package, yet the kind is one.
  expect_exact_round_trip("pkg.tgz", tgz, ContainerKind::UnityPackage);
  expect_exact_round_trip("a.unitypackage", tgz, ContainerKind::UnityPackage);
  const Bytes text_gz = dir.read("text.gz");
  // The other way round: the content is plain text, and the .unitypackage extension decides.
  expect_exact_round_trip("b.unitypackage", text_gz, ContainerKind::UnityPackage);
  // With neither a known extension nor known content the file is not unwrapped at all, so the
  // canonical stream is the compressed file itself.
  const Dewrapped plain = expect_exact_round_trip("text.gz", text_gz, ContainerKind::Plain);
  EXPECT_EQ(plain.canonical, text_gz);
  // A .blend name promises Blender content, so a gzip file holding a tar is refused under it
  // instead of being kept as plain bytes.
  auto blend = dewrap_checked("x.blend", tgz, kLimit);
  ASSERT_FALSE(blend);
  EXPECT_EQ(blend.error(), DewrapError::invalid_magic());
}

TEST(GzipRewrap, ChangedContentIsCompressedAgainAndStillReads) {
  TARNEL_REQUIRE_TOOL("gzip");
  ScratchFolder dir;
  const Bytes blend = concat({text_bytes("BLENDER-v300"), sample_bytes(SampleKind::Text, 20000, 6)});
  dir.write("s.blend", blend);
  ASSERT_TRUE(dir.run("gzip -c s.blend > s.gz"));
  auto d = dewrap_checked("s.blend", dir.read("s.gz"), kLimit);
  ASSERT_TRUE(d);
  Bytes changed = d->canonical;
  // The recipe still records the old length of 20012 bytes. Unlike a zip entry it needs no edit:
  // the 100 bytes beyond it have to go into the member all the same.
  changed.insert(changed.end(), 100, 'z');
  auto rebuilt = rewrap(changed, d->recipe);
  ASSERT_TRUE(rebuilt);
  dir.write("new.gz", *rebuilt);
  ASSERT_TRUE(dir.run("gzip -t new.gz && gzip -dc new.gz > new.blend"));
  EXPECT_EQ(dir.read("new.blend"), changed);
  // Without a member there is nowhere to put the canonical bytes.
  EXPECT_EQ(rewrap(changed, DewrapRecipe{ContainerKind::BlendGzip, {RecipePayload::GzipMembers{}}}).error(),
            DewrapError::invalid_recipe("gzip recipe has zero members"));
}

// ---- Zstandard Blender files ----

// Zstandard files of s.blend, each made as out.zst.
const char* const kZstdOfScene[] = {
    "zstd -q -3 -c s.blend > out.zst", "zstd -q -19 -c s.blend > out.zst",
    "zstd -q --no-check -c s.blend > out.zst", "zstd -q -1 -c s.blend > a.zst && cat a.zst a.zst > out.zst",
    "cat s.blend | zstd -q -c > out.zst",
};

// 80012 bytes with a Blender prefix, so the kind is found by content under the name s.zst as well.
Bytes zstd_scene() { return concat({text_bytes("BLENDER_v400"), sample_bytes(SampleKind::Mixed, 80000, 7)}); }

TEST(RealZstd, BlenderFilesFromTheZstdToolRebuildExactly) {
  TARNEL_REQUIRE_TOOL("zstd");
  ScratchFolder dir;
  const Bytes blend = zstd_scene();
  dir.write("s.blend", blend);
  // The commands vary what a frame header may say: with and without a checksum, two frames in one
  // file, and input from a pipe, where the tool cannot know the size beforehand.
  for (const char* command : kZstdOfScene) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(dir.run(command));
    const Bytes zst = dir.read("out.zst");
    expect_exact_round_trip("s.blend", zst, ContainerKind::BlendZstd);
    expect_exact_round_trip("s.zst", zst, ContainerKind::BlendZstd);
  }
  // Content that is not a Blender file: kept as it is, or refused as a .blend.
  dir.write("t.txt", sample_bytes(SampleKind::Text, 1000, 8));
  ASSERT_TRUE(dir.run("zstd -q -c t.txt > t.zst"));
  const Bytes not_blend = dir.read("t.zst");
  EXPECT_EQ(expect_exact_round_trip("t.zst", not_blend, ContainerKind::Plain).canonical, not_blend);
  // The same bytes that stay plain as t.zst are refused as t.blend, as with gzip.
  EXPECT_EQ(dewrap_checked("t.blend", not_blend, kLimit).error(), DewrapError::invalid_magic());
}

// Each entry is a pair of compressed and decoded size, in the order of the frames. The descriptor
// byte is written as given and does not change the layout built here.
Bytes seek_table(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries, std::uint8_t descriptor) {
  Bytes out;
  platform::le::append32(out, 0x184D2A5E);
  // The length of the frame's content: 8 bytes per entry and 9 at the end, for the count, the
  // descriptor byte and the closing number. Two entries give 25.
  platform::le::append32(out, static_cast<std::uint32_t>(8 * entries.size() + 9));
  for (auto [c, d] : entries) {
    platform::le::append32(out, c);
    platform::le::append32(out, d);
  }
  platform::le::append32(out, static_cast<std::uint32_t>(entries.size()));
  out.push_back(descriptor);
  platform::le::append32(out, 0x8F92EAB1);
  return out;
}

TEST(ZstdFrames, OwnFramesWithSeekTablesAreRecordedByTheirChoicesAlone) {
  const Bytes part1 = concat({text_bytes("BLENDER_v400"), sample_bytes(SampleKind::Text, 30000, 9)});
  const Bytes part2 = sample_bytes(SampleKind::Runs, 20000, 10);
  // Made by the project's own compressor, so the same options give the same bytes again and the
  // recipe does not need to hold the frame. f2 differs in its options to show that they are
  // recorded per frame.
  const Bytes f1 = zstd::compress_with_options(part1, ZstdOptions{});
  ZstdOptions no_check;
  no_check.checksum = false;
  const Bytes f2 = zstd::compress_with_options(part2, no_check);
  Bytes skippable = {0x50, 0x2A, 0x4D, 0x18, 3, 0, 0, 0, 'a', 'b', 'c'};
  const auto entries = std::vector<std::pair<std::uint32_t, std::uint32_t>>{
      {static_cast<std::uint32_t>(f1.size()), static_cast<std::uint32_t>(part1.size())},
      {static_cast<std::uint32_t>(f2.size()), static_cast<std::uint32_t>(part2.size())}};
  const Bytes file = concat({skippable, f1, f2, seek_table(entries, 0)});
  const Dewrapped d = expect_exact_round_trip("s.blend", file, ContainerKind::BlendZstd);
  const auto& frames = std::get<RecipePayload::ZstdFrames>(d.recipe.payload.value).frames;
  // One item per frame, in file order: the skippable frame, f1, f2 and the seek table. The indexes
  // below rely on it.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<ZstdFrameRecipe::Skippable>(frames[0].item));
  EXPECT_FALSE(std::get<ZstdFrameRecipe::Data>(frames[1].item).raw);
  EXPECT_FALSE(std::get<ZstdFrameRecipe::Data>(frames[2].item).raw);
  EXPECT_TRUE(std::holds_alternative<ZstdFrameRecipe::SeekTable>(frames[3].item));
  // The frames come from about 50000 bytes of content; a recipe that carried a raw frame or the
  // table's bytes would be expected to outgrow this bound.
  EXPECT_LT(d.recipe.to_bytes().size(), 100u);

  // A checksummed seek table, or one listing other sizes, is kept verbatim.
  for (const Bytes& table : {seek_table(entries, 0x80), seek_table({entries[0], {1, 2}}, 0)}) {
    // No skippable frame in front this time, so the table is frame 2. Skippable means that its
    // bytes are held in the recipe and not made anew from the frame sizes.
    const Dewrapped kept = expect_exact_round_trip("s.blend", concat({f1, f2, table}), ContainerKind::BlendZstd);
    EXPECT_TRUE(std::holds_alternative<ZstdFrameRecipe::Skippable>(
        std::get<RecipePayload::ZstdFrames>(kept.recipe.payload.value).frames[2].item));
  }

  // A table between the frames that lists both frames would not come back
  // from the frames before it, so it is kept verbatim.
  const Dewrapped middle = expect_exact_round_trip("s.blend", concat({f1, seek_table(entries, 0), f2}), ContainerKind::BlendZstd);
  EXPECT_TRUE(std::holds_alternative<ZstdFrameRecipe::Skippable>(
      std::get<RecipePayload::ZstdFrames>(middle.recipe.payload.value).frames[1].item));

  // Extra canonical bytes go into the last data frame; the seek table follows.
  Bytes longer = d.canonical;
  // The recipe is left as it was, with lengths that end 777 bytes before the stream does.
  longer.insert(longer.end(), 777, 'q');
  auto rebuilt = rewrap(longer, d.recipe);
  ASSERT_TRUE(rebuilt);
  auto again = dewrap_checked("s.blend", *rebuilt, kLimit);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->canonical, longer);
  const auto& new_frames = std::get<RecipePayload::ZstdFrames>(again->recipe.payload.value).frames;
  // A table that still listed the old sizes would have come back as Skippable, as the cases above
  // show, so finding SeekTable here means that it was written for the new frames.
  EXPECT_TRUE(std::holds_alternative<ZstdFrameRecipe::SeekTable>(new_frames.back().item));
  // f2 is frame 2 and now decodes to 20000 + 777 = 20777 bytes.
  EXPECT_EQ(std::get<ZstdFrameRecipe::Data>(new_frames[2].item).decoded_len, part2.size() + 777);
}

TEST(ZstdFrames, RecipesWithoutDataFrames) {
  DewrapRecipe only_skippable{ContainerKind::BlendZstd,
                              {RecipePayload::ZstdFrames{{{ZstdFrameRecipe::Skippable{0x184D2A51, text_bytes("xy")}}}}}};
  // A skippable frame is written from the recipe alone: its number in little-endian order, the
  // length 2 in four bytes, then the content.
  EXPECT_EQ(*rewrap({}, only_skippable), (Bytes{0x51, 0x2A, 0x4D, 0x18, 2, 0, 0, 0, 'x', 'y'}));
  EXPECT_EQ(rewrap(text_bytes("a"), only_skippable).error(),
            DewrapError::invalid_recipe("blend zstd recipe has zero data frames for non-empty input"));
}

// ---- Roblox binary ----

Bytes roblox_header() {
  // The signature padded with zeros to the full header length, which the offsets in the tests
  // below take to be 32.
  Bytes h(kRobloxSignature.begin(), kRobloxSignature.end());
  h.resize(kRobloxHeaderLen, 0);
  h[16] = 3;  // class count, as a real file carries
  return h;
}

// `name` is the chunk's four name bytes ("END" carries its zero byte).
void add_chunk(Bytes& file, const char* name, const Bytes& content, const Bytes& payload, bool compressed) {
  // Four bytes are read from name whatever it holds, so a shorter literal than "END" with its
  // terminator would be read past its end.
  file.insert(file.end(), name, name + 4);
  // A compressed length of 0 marks a stored chunk. Content and payload are separate arguments, and
  // only the content's size is declared as the decoded length, so a test can declare one that the
  // payload does not meet.
  platform::le::append32(file, compressed ? static_cast<std::uint32_t>(payload.size()) : 0);
  platform::le::append32(file, static_cast<std::uint32_t>(content.size()));
  platform::le::append32(file, 0);
  file.insert(file.end(), payload.begin(), payload.end());
}

Bytes liblz4_block(const Bytes& content) {
  // The bound is the largest size a block can reach, so the compressor cannot run out of room. The
  // block has no length of its own in front; the reader takes the decoded length from the chunk
  // header.
  Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(content.size()))));
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(content.data()), reinterpret_cast<char*>(out.data()),
                                     static_cast<int>(content.size()), static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(Roblox, Lz4ZstdAndStoredChunksRebuildExactly) {
  const Bytes inst = sample_bytes(SampleKind::Mixed, 9000, 11);
  const Bytes prop = sample_bytes(SampleKind::Text, 12000, 12);
  const Bytes prnt = sample_bytes(SampleKind::Binary, 3000, 13);
  const Bytes meta = text_bytes("meta chunk stored plainly");
  Bytes file = roblox_header();
  add_chunk(file, "META", meta, meta, false);
  // Made by the project's own encoder, so it can be recorded as Lz4 and encoded again. The block
  // from the LZ4 library in the next INST may differ in its bytes and then has to be kept raw.
  add_chunk(file, "INST", inst, lz4::compress_block_with_dict(inst, {}), true);
  add_chunk(file, "INST", prnt, liblz4_block(prnt), true);
  add_chunk(file, "PROP", prop, zstd::compress_with_options(prop, ZstdOptions{}), true);
  // A frame the project's encoder does not reproduce, so the recipe must carry it as ZstdRaw.
  add_chunk(file, "PROP", prnt, testing::oracle_compress(prnt, {.level = 19}), true);
  add_chunk(file, "END\0", text_bytes("</roblox>"), text_bytes("</roblox>"), false);
  file.insert(file.end(), {'t', 'a', 'i', 'l'});

  // The canonical stream adds up to 27166 bytes: 32 of header, 6 * 16 of chunk headers, 27034 of
  // decoded content and the 4 bytes behind END.
  const Dewrapped d = expect_exact_round_trip("place.rbxl", file, ContainerKind::RobloxBinary);
  const auto& chunks = std::get<RecipePayload::RobloxChunks>(d.recipe.payload.value).chunks;
  ASSERT_EQ(chunks.size(), 6u);
  EXPECT_TRUE(std::holds_alternative<RobloxChunkRecipe::Uncompressed>(chunks[0].item));
  EXPECT_TRUE(std::holds_alternative<RobloxChunkRecipe::Lz4>(chunks[1].item));
  // Either form is right: Lz4 if the library happened to write the same bytes as the project's
  // encoder, Lz4Raw if not.
  EXPECT_TRUE(std::holds_alternative<RobloxChunkRecipe::Lz4Raw>(chunks[2].item) ||
              std::holds_alternative<RobloxChunkRecipe::Lz4>(chunks[2].item));
  EXPECT_TRUE(std::holds_alternative<RobloxChunkRecipe::Zstd>(chunks[3].item));
  EXPECT_TRUE(std::holds_alternative<RobloxChunkRecipe::ZstdRaw>(chunks[4].item));
  EXPECT_TRUE(std::holds_alternative<RobloxChunkRecipe::Uncompressed>(chunks[5].item));
  // The canonical stream holds every chunk stored, and the bytes after END.
  EXPECT_EQ(d.canonical.size(), 32 + 6 * 16 + meta.size() + inst.size() + prnt.size() + prop.size() + prnt.size() + 9 + 4);
  EXPECT_EQ(Bytes(d.canonical.end() - 4, d.canonical.end()), text_bytes("tail"));

  // A chunk whose content changed is encoded again and still decodes.
  Bytes changed = d.canonical;
  // The file header, META's chunk header and 25 bytes of content, INST's own header, then byte 5
  // of its content: 32 + 16 + 25 + 16 + 5 = 94.
  changed[32 + 16 + meta.size() + 16 + 5] ^= 1;  // inside the first INST
  auto rebuilt = rewrap(changed, d.recipe);
  ASSERT_TRUE(rebuilt);
  auto again = dewrap_checked("place.rbxl", *rebuilt, kLimit);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->canonical, changed);
}

TEST(Roblox, ChunksBeyondTheRecipeAreLz4AndEndIsStored) {
  Bytes canonical = roblox_header();
  const Bytes a = sample_bytes(SampleKind::Text, 500, 14);
  add_chunk(canonical, "INST", a, a, false);
  // An empty chunk has nothing to compress and must come back stored, with compressed length 0.
  add_chunk(canonical, "PRNT", Bytes{}, Bytes{}, false);
  add_chunk(canonical, "END\0", text_bytes("end"), text_bytes("end"), false);
  // The recipe lists no chunk at all, so rewrap has to choose an encoding for each one from its
  // name and content alone.
  auto rebuilt = rewrap(canonical, DewrapRecipe{ContainerKind::RobloxBinary, {RecipePayload::RobloxChunks{}}});
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  Bytes expected = roblox_header();
  add_chunk(expected, "INST", a, lz4::compress_block_with_dict(a, {}), true);
  add_chunk(expected, "PRNT", Bytes{}, Bytes{}, false);
  add_chunk(expected, "END\0", text_bytes("end"), text_bytes("end"), false);
  EXPECT_EQ(*rebuilt, expected);
}

TEST(Roblox, Refusals) {
  const Bytes sig(kRobloxSignature.begin(), kRobloxSignature.end());
  Bytes header_only = roblox_header();
  Bytes no_end = roblox_header();
  add_chunk(no_end, "INST", text_bytes("abc"), text_bytes("abc"), false);
  Bytes past_end = no_end;
  // The chunk declares three bytes and the file now ends after two.
  past_end.pop_back();
  Bytes huge = roblox_header();
  add_chunk(huge, "INST", Bytes{}, Bytes{}, false);
  // Offset 8 of the first chunk header is the decoded length. None of those bytes exist in the
  // file, yet the expected error is the limit, so the declared size has to be checked before the
  // payload.
  platform::le::store32(&huge[32 + 8], 0x7FFFFFFF);
  Bytes bad_zstd = roblox_header();
  const Bytes content = text_bytes("twelve bytes");
  // The header declares 13 bytes and the frame decodes to 12, so the frame itself is sound and the
  // comparison of lengths has to catch it.
  add_chunk(bad_zstd, "PROP", Bytes(13, 'x'), zstd::compress_with_options(content, ZstdOptions{}), true);
  add_chunk(bad_zstd, "END\0", Bytes{}, Bytes{}, false);
  struct Case {
    std::string name;
    Bytes bytes;
    DewrapError error;
  };
  const Case cases[] = {
      {"x.rbxl", text_bytes("<roblox!xxxxxxxxxxxxxxxxxxxxxxxxxx"), DewrapError::invalid_magic()},
      {"x.bin", concat({sig, Bytes(10, 0)}), DewrapError::invalid_magic()},
      {"x.bin", header_only, DewrapError::truncated_input()},
      {"x.rbxm", no_end, DewrapError::truncated_input()},
      {"x.rbxm", past_end, DewrapError::truncated_input()},
      {"x.rbxm", huge, DewrapError::output_too_large(32 + 16 + 0x7FFFFFFFull, kLimit)},
      {"x.rbxm", bad_zstd, DewrapError::corrupt_stream("roblox zstd chunk decoded length mismatch")},
  };
  for (const Case& c : cases) {
    auto r = dewrap_checked(c.name, c.bytes, kLimit);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // The short "<roblox!" prefix under another extension is plain bytes.
  EXPECT_EQ(dewrap_checked("x.txt", text_bytes("<roblox!xx"), kLimit)->kind, ContainerKind::Plain);

  const auto recipe = DewrapRecipe{ContainerKind::RobloxBinary, {RecipePayload::RobloxChunks{}}};
  Bytes compressed_len = roblox_header();
  // Passing true puts 3 in the compressed length. A canonical stream holds stored chunks only, so
  // that field must be 0 there.
  add_chunk(compressed_len, "INST", text_bytes("abc"), text_bytes("abc"), true);
  const std::pair<Bytes, std::string_view> rewrap_cases[] = {
      {text_bytes("not roblox"), "canonical stream does not begin with <roblox! header"},
      {concat({roblox_header(), Bytes(5, 0)}), "truncated canonical roblox chunk header"},
      {compressed_len, "canonical roblox stream contains non-zero compressed_len"},
      {past_end, "truncated canonical roblox chunk payload"},
      {no_end, "canonical roblox stream missing END chunk"},
  };
  for (const auto& [canonical, text] : rewrap_cases) EXPECT_EQ(rewrap(canonical, recipe).error(), DewrapError::invalid_recipe(text));
}

// ---- edited rebuilds of real archives ----

// How many canonical bytes each piece (zip entry, gzip member, Zstandard
// data frame) of a recipe holds, in order.
std::vector<std::size_t> piece_lengths(const RecipePayload& payload) {
  // The lengths add up along the canonical stream. Skippable frames and seek tables are left out
  // because they hold none of its bytes, and any other payload type gives an empty list.
  std::vector<std::size_t> out;
  if (const auto* zip = std::get_if<RecipePayload::Zip>(&payload.value)) {
    for (const ZipEntryRecipe& e : zip->entries) out.push_back(e.data_len);
  } else if (const auto* gzip = std::get_if<RecipePayload::GzipMembers>(&payload.value)) {
    for (const GzipMemberRecipe& m : gzip->members) out.push_back(m.decoded_len);
  } else if (const auto* zstd = std::get_if<RecipePayload::ZstdFrames>(&payload.value)) {
    for (const ZstdFrameRecipe& f : zstd->frames) {
      if (const auto* data = std::get_if<ZstdFrameRecipe::Data>(&f.item)) out.push_back(data->decoded_len);
    }
  }
  return out;
}

// The middle of the first and of the last piece that holds any byte: an
// edit there changes what stands before the other pieces and what stands
// before the directory or the end.
std::vector<std::size_t> first_and_last_piece_middles(const RecipePayload& payload) {
  std::vector<std::size_t> middles;
  std::size_t start = 0;
  for (std::size_t len : piece_lengths(payload)) {
    if (len > 0) {
      // Keeps the first middle and replaces the second until the pieces run out. Lengths of 20000,
      // 7000, 3000 and 0 give 10000, then 23500, then 28500 in its place; the empty piece is
      // passed over, so the result is 10000 and 28500. A single piece gives one middle.
      if (middles.size() == 2) middles.pop_back();
      middles.push_back(start + len / 2);
    }
    start += len;
  }
  return middles;
}

// Unwraps `archive` of `dir` (as the file `name`) and rebuilds it with a
// byte of the first and then of the last piece changed: each rebuild,
// written as "edited", must pass the tool's own `check` and unwrap to the
// changed stream.
void expect_edited_rebuilds_pass(const ScratchFolder& dir, const std::string& archive, const std::string& name,
                                 const std::string& check) {
  const auto d = dewrap_checked(name, dir.read(archive), kLimit);
  ASSERT_TRUE(d) << d.error();
  const std::vector<std::size_t> middles = first_and_last_piece_middles(d->recipe.payload);
  // An empty list would let the loop below pass without a single rebuild.
  ASSERT_FALSE(middles.empty());
  for (std::size_t at : middles) {
    Bytes changed = d->canonical;
    // The length stays the same, so the lengths in the recipe still fit and it can be used
    // unchanged.
    changed[at] ^= 0x20;
    auto rebuilt = rewrap(changed, d->recipe);
    ASSERT_TRUE(rebuilt) << "edited at " << at << ": " << rebuilt.error();
    dir.write("edited", *rebuilt);
    EXPECT_TRUE(dir.run(check)) << check << " refused the rebuild edited at " << at;
    // The name is passed again because it takes part in choosing the kind; "edited" is only the
    // name of the file the tool checks.
    auto again = dewrap_checked(name, *rebuilt, kLimit);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->canonical == changed) << "edited at " << at;
  }
}

TEST_F(RealZip, EditedRebuildsOfEveryArchivePassUnzip) {
  std::vector<std::string> commands(std::begin(kZipOfFourFiles), std::end(kZipOfFourFiles));
  // Archives that the four-file list does not have: piped input, a folder entry, mixed codecs and
  // the zip64 forms.
  commands.insert(commands.end(), {
                                      "echo data | zip -q -fd out.zip -",
                                      "zip -q -r out.zip sub a.txt",
                                      "zip -q -X -6 out.zip a.txt c.rnd && zip -q -X -0 out.zip b.bin",
                                      "zip -q -X -0 out.zip a.txt && zip -q -X -r out.zip b.bin sub",
                                      "cat a.txt | zip -q - - > out.zip",
                                      "cat a.txt | zip -q - - | cat > out.zip",
                                  });
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(dir_.run("rm -f out.zip && " + command));
    expect_edited_rebuilds_pass(dir_, "out.zip", "out.zip", "unzip -tq edited");
  }
}

TEST(RealGzipAndZstd, EditedRebuildsOfEveryFilePassTheToolsTest) {
  TARNEL_REQUIRE_TOOL("gzip");
  TARNEL_REQUIRE_TOOL("pigz");
  TARNEL_REQUIRE_TOOL("zstd");
  ScratchFolder dir;
  dir.write("scene.blend", gzip_scene());
  dir.write("s.blend", zstd_scene());
  struct Kind {
    // A span, because the two command lists have different lengths.
    std::span<const char* const> commands;
    const char* archive;
    const char* name;
    // The tools read the file from standard input: given as an argument, gzip would turn down a
    // name without its suffix before testing anything.
    const char* check;
  };
  const Kind kinds[] = {
      {kGzipOfScene, "out.gz", "scene.blend", "gzip -t < edited"},
      {kZstdOfScene, "out.zst", "s.blend", "zstd -q -t < edited"},
  };
  for (const Kind& kind : kinds) {
    for (const char* command : kind.commands) {
      SCOPED_TRACE(command);
      ASSERT_TRUE(dir.run(command));
      expect_edited_rebuilds_pass(dir, kind.archive, kind.name, kind.check);
    }
  }
}

// ---- dispatch and limits ----

TEST(Dispatch, LimitsAndTinyInputs) {
  const Bytes text = text_bytes("hello");
  // The limit itself is still allowed: five bytes are refused at 4 and accepted at 5.
  EXPECT_EQ(dewrap_checked("a.txt", text, 4).error(), DewrapError::output_too_large(5, 4));
  EXPECT_EQ(dewrap_checked("a.txt", text, 5)->kind, ContainerKind::Plain);
  // Up to two bytes, even the gzip signature itself, are too few to be treated as a gzip file, so
  // they stay plain and are not reported as truncated.
  for (const Bytes& tiny : {Bytes{}, Bytes{0x1F}, Bytes{0x1F, 0x8B}}) {
    auto r = dewrap_checked("a.gz", tiny, kLimit);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, ContainerKind::Plain);
    EXPECT_EQ(r->canonical, tiny);
  }
  // A Blender file that is not compressed has a kind of its own, and its canonical stream is the
  // file as it stands.
  const Bytes blend = concat({text_bytes("BLENDER-v300"), Bytes(4, 1)});
  EXPECT_EQ(expect_exact_round_trip("a.blend", blend, ContainerKind::Blend).canonical, blend);
}

TEST(Dispatch, DecoderLimitsHold) {
  TARNEL_REQUIRE_TOOL("gzip");
  ScratchFolder dir;
  // 100012 bytes, nearly all zeros, so the gzip file is far smaller than the 50000 allowed below.
  // The refusal therefore has to come from the decoded size and not from the input's.
  dir.write("s.blend", concat({text_bytes("BLENDER-v300"), Bytes(100000, 0)}));
  ASSERT_TRUE(dir.run("gzip -c s.blend > s.gz"));
  const Bytes gz = dir.read("s.gz");
  auto r = dewrap_checked("s.blend", gz, 50000);
  ASSERT_FALSE(r);
  // Only the kind is compared; the size reported by a decoder that stops early is left open.
  EXPECT_EQ(r.error().kind, DewrapErrorKind::OutputTooLarge);
}

TEST(Rewrap, CanonicalStreamAboveTheCapIsRefusedForEveryPayload) {
  // Untouched anonymous pages: the length alone must decide.
  const std::size_t len = kMaxContainerBytes + 1;
  // The mapping reserves no swap and reads as zeros, so a buffer this large costs almost no memory
  // as long as nobody walks through it.
  void* pages = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  const std::span<const std::uint8_t> big(static_cast<const std::uint8_t*>(pages), len);
  // A Zip payload with no entries and no gaps is itself a faulty recipe. The expected error is
  // still the size, so the cap has to be checked before the payload is looked at.
  for (const RecipePayload& payload : {RecipePayload{RecipePayload::Empty{}}, RecipePayload{RecipePayload::Zip{}}}) {
    auto r = rewrap(big, DewrapRecipe{ContainerKind::Plain, payload});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DewrapError::output_too_large(kMaxContainerBytes + 1, kMaxContainerBytes));
  }
  // The same length as an input to unwrap is refused before a byte is read.
  EXPECT_EQ(dewrap_checked("big.zip", big, kMaxContainerBytes).error(),
            DewrapError::output_too_large(kMaxContainerBytes + 1, kMaxContainerBytes));
  ::munmap(pages, len);
}

}  // namespace
}  // namespace tarnel::dewrap
