// The commit record's JSON form, written and read.

#include <array>
#include <charconv>
#include <utility>

#include "cas/blake3.h"
#include "ossel/commit.h"
#include "text/text.h"
#include "tolva_client/members.h"
#include "workspace/path_rules.h"

namespace tarnel::ossel {
namespace {

using tolva_client::plain;

// Read both ways: text_of finds the text for a kind and kind_of the kind for a text, so no kind
// and no text may stand here twice. The texts go into the record's bytes, and commit_id hashes
// those bytes: a changed text gives new records other ids and leaves records holding the old text
// undecodable. The count must match the rows, since a missing row would become a zero-valued kind
// paired with an empty text.
constexpr std::array<std::pair<CommitKind, std::string_view>, 7> kCommitKinds = {{
    {CommitKind::Begin, "begin"},
    {CommitKind::Save, "save"},
    {CommitKind::Combine, "combine"},
    {CommitKind::Ship, "ship"},
    {CommitKind::Undo, "undo"},
    {CommitKind::Restore, "restore"},
    {CommitKind::Release, "release"},
}};

// The texts are the stored form and do not follow the enumerator names: SameLines is "text",
// Uncombinable is "binary". An enumerator can be renamed freely, but a record already written
// needs its text to stay here.
constexpr std::array<std::pair<ClashKind, std::string_view>, 5> kClashKinds = {{
    {ClashKind::SameLines, "text"},
    {ClashKind::Uncombinable, "binary"},
    {ClashKind::SameParts, "scene"},
    {ClashKind::DeletedHere, "deleted_by_me"},
    {ClashKind::DeletedThere, "deleted_by_them"},
}};

// A kind with no row gives an empty view, which kind_of then refuses when the record is read back.
// The view points at a string literal of the table, so it stays valid after the call.
template <typename Kind, std::size_t N>
std::string_view text_of(const std::array<std::pair<Kind, std::string_view>, N>& table, Kind kind) {
  for (const auto& [each, text] : table) {
    if (each == kind) return text;
  }
  return {};
}

// The match is exact, so "Save" is not "save". Both callers that read records treat nothing as a
// reason to refuse the whole record.
template <typename Kind, std::size_t N>
std::optional<Kind> kind_of(const std::array<std::pair<Kind, std::string_view>, N>& table,
                            std::string_view text) {
  for (const auto& [each, name] : table) {
    if (name == text) return each;
  }
  return std::nullopt;
}

// An absent id is written out as null instead of leaving its member away; optional_id_of reads
// that null back as absent.
Json hex_or_null(const std::optional<cas::Hash32>& id) {
  return id ? Json(id->to_hex()) : Json();
}
Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json();
}

// The order of the ids is kept, and it counts: the same parents in another order give other bytes
// and so another commit id.
Json hex_list(const std::vector<cas::Hash32>& ids) {
  Json::Array out;
  out.reserve(ids.size());
  for (const cas::Hash32& id : ids) out.emplace_back(id.to_hex());
  return Json::array(std::move(out));
}

Json text_list(const std::vector<std::string>& texts) {
  Json::Array out(texts.begin(), texts.end());
  return Json::array(std::move(out));
}

// A side of a clash: absent for a missing member or null; nothing (the
// clash does not read) for anything but the hex of a whole FileSpec.
std::optional<std::optional<cas::FileSpec>> side_of(const Json& object, std::string_view key) {
  const Json* value = object.get(key);
  // Two levels of optional: the outer one says whether the member reads, the inner one whether
  // there is a side. This returns a filled outer with an empty inner, so the caller goes on;
  // std::nullopt below is an empty outer and makes the caller refuse the clash.
  if (value == nullptr || value->is_null()) return std::optional<cas::FileSpec>();
  const std::string* text = value->if_string();
  if (text == nullptr) return std::nullopt;
  auto spec = cas::filespec_from_hex(*text);
  if (!spec) return std::nullopt;
  return std::optional<cas::FileSpec>(std::move(*spec));
}

// An optional id: absent for a missing member or null; nothing for anything
// but 64 hexadecimal digits.
std::optional<std::optional<cas::Hash32>> optional_id_of(const Json& object, std::string_view key) {
  const Json* value = object.get(key);
  // As in side_of, the typed empty optional means "absent but readable". Returning std::nullopt
  // here would make every record without a base or an undone commit unreadable.
  if (value == nullptr || value->is_null()) return std::optional<cas::Hash32>();
  const std::string* text = value->if_string();
  if (text == nullptr) return std::nullopt;
  auto id = cas::Hash32::from_hex(*text);
  if (!id) return std::nullopt;
  return std::optional<cas::Hash32>(*id);
}

// Every element an id; an empty list for a missing member or one that is no
// list; nothing when an element is not an id.
std::optional<std::vector<cas::Hash32>> id_list_of(const Json& object, std::string_view key) {
  const Json* value = object.get(key);
  const Json::Array* elements = value ? value->if_array() : nullptr;
  std::vector<cas::Hash32> ids;
  // Only the elements are judged strictly. A record without "parents" reads as one with no
  // parents, while a list holding a single number or a malformed id fails as a whole.
  if (elements == nullptr) return ids;
  ids.reserve(elements->size());
  for (const Json& element : *elements) {
    const std::string* text = element.if_string();
    // An element that is not a text becomes the same empty result as bad hex, so the one check
    // below covers both.
    auto id = text ? cas::Hash32::from_hex(*text) : std::nullopt;
    if (!id) return std::nullopt;
    ids.push_back(*id);
  }
  return ids;
}

// A cleaned text, none when missing, not a text, or empty once cleaned.
std::optional<std::string> optional_text_of(const Json& object, std::string_view key) {
  const Json* value = object.get(key);
  const std::string* text = value ? value->if_string() : nullptr;
  if (text == nullptr) return std::nullopt;
  std::string cleaned = plain(*text);
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

// A whole number of 0 or more that fits 64 unsigned bits; else 0.
std::uint64_t unsigned_of(const Json& object, std::string_view key) {
  const Json* value = object.get(key);
  const Json::NumberText* number = value ? value->if_number() : nullptr;
  if (number == nullptr) return 0;
  const std::string& text = number->text;
  std::uint64_t out = 0;
  // from_chars stops at the first character it cannot use, so the end is checked as well as the
  // error. "1.5" stops after the 1 and gives 0, "-1" fails because an unsigned target takes no
  // minus sign, and 18446744073709551616 is one past the largest value and is out of range.
  // Parsing the number's own text keeps values above the signed 64-bit range.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return out;
}

bool is_format(const Json& record) {
  const Json* format = record.get("format");
  // as_i64 gives an optional, and an empty one never equals a number, so a format that does not
  // read as an integer is refused like a wrong one.
  return format != nullptr && format->as_i64() == kCommitFormat;
}

std::optional<std::vector<Clash>> clashes_of(const Json& record) {
  const Json* value = record.get("clashes");
  const Json::Array* elements = value ? value->if_array() : nullptr;
  std::vector<Clash> clashes;
  if (elements == nullptr) return clashes;
  for (const Json& element : *elements) {
    auto clash = Clash::from_json(element);
    // One clash that does not read fails the list. Skipping it would turn a version in conflict
    // into one that seems to have fewer conflicts, or none.
    if (!clash) return std::nullopt;
    clashes.push_back(std::move(*clash));
  }
  return clashes;
}

std::optional<std::optional<release::Release>> release_of(const Json& record) {
  const Json* value = record.get("release");
  // Commit::json leaves this member out when there is no release, so a missing one is the ordinary
  // case and not an error.
  if (value == nullptr || value->is_null()) return std::optional<release::Release>();
  auto read = release::Release::from_json(*value);
  if (!read) return std::nullopt;
  return std::optional<release::Release>(std::move(*read));
}

// The members that, when they do not read, make the record unreadable.
bool read_strict_members(const Json& record, Commit& commit) {
  auto clashes = clashes_of(record);
  const std::string* kind_text = record.get("kind") ? record.get("kind")->if_string() : nullptr;
  auto kind = kind_text ? commit_kind_of(*kind_text) : std::nullopt;
  const std::string* root_text =
      record.get("tree_root") ? record.get("tree_root")->if_string() : nullptr;
  auto root = root_text ? cas::Hash32::from_hex(*root_text) : std::nullopt;
  auto parents = id_list_of(record, "parents");
  auto packs = id_list_of(record, "packs");
  auto base = optional_id_of(record, "base");
  auto undoes = optional_id_of(record, "undoes");
  auto release = release_of(record);
  // Only "kind" and "tree_root" must be present; the other readers return a filled result for a
  // missing member. For base, undoes and release the test is on the outer optional, so an absent
  // value passes. Everything is read into locals first, which leaves the commit untouched when
  // this fails.
  if (!clashes || !kind || !root || !parents || !packs || !base || !undoes || !release)
    return false;
  commit.clashes = std::move(*clashes);
  commit.kind = *kind;
  commit.tree_root = *root;
  commit.parents = std::move(*parents);
  commit.packs = std::move(*packs);
  commit.base = *base;
  commit.undoes = *undoes;
  commit.release = std::move(*release);
  return true;
}

// Nothing here can fail the record: a member that does not read falls back to empty, none or 0.
// That also means a decoded commit need not encode to the bytes it came from. A "work" of "" is
// read as none and would be written as null, so an id has to be taken from the stored bytes, not
// from a commit encoded again.
void read_lenient_members(const Json& record, Commit& commit) {
  commit.modified_targets = tolva_client::plain_list(record, "modified_targets");
  commit.work = optional_text_of(record, "work");
  commit.agent = optional_text_of(record, "agent");
  commit.saved_by = optional_text_of(record, "saved_by");
  commit.title = tolva_client::text_or_empty(record, "title");
  commit.author = tolva_client::text_or_empty(record, "author");
  commit.email = tolva_client::text_or_empty(record, "email");
  commit.message = tolva_client::text_or_empty(record, "message");
  const Json* when = record.get("when");
  // The time is signed and 0 stands for both a missing and an unreadable one, so a caller cannot
  // tell these from a real 0.
  commit.when = when ? when->as_i64().value_or(0) : 0;
  commit.number = unsigned_of(record, "number");
}

}  // namespace

std::string_view commit_kind_text(CommitKind kind) {
  return text_of(kCommitKinds, kind);
}
std::optional<CommitKind> commit_kind_of(std::string_view text) {
  return kind_of(kCommitKinds, text);
}
std::string_view clash_kind_text(ClashKind kind) {
  return text_of(kClashKinds, kind);
}
std::optional<ClashKind> clash_kind_of(std::string_view text) {
  return kind_of(kClashKinds, text);
}

// The hash covers the bytes exactly as given, so a change in spacing alone gives another id. The
// context keeps these ids apart from hashes of the same bytes made for another purpose.
// Commit::read_cached relies on this to tell a damaged cache file from a whole one.
cas::Hash32 commit_id(std::span<const std::uint8_t> record) {
  return cas::blake3::domain_hash(kCommitContext, record);
}

bool clash_eq(const Clash& a, const Clash& b) {
  return a.path == b.path && a.kind == b.kind && a.begun == b.begun && a.base == b.base && a.mine == b.mine &&
         a.theirs == b.theirs && a.draft == b.draft;
}

// Every member is written even when a side is absent, and side_of must be able to read back what
// filespec_to_json gives for each side.
Json Clash::to_json() const {
  return Json::obj({{"path", Json(path)},
                    {"kind", Json(clash_kind_text(kind))},
                    {"base", cas::filespec_to_json(base)},
                    {"mine", cas::filespec_to_json(mine)},
                    {"theirs", cas::filespec_to_json(theirs)},
                    {"begun", Json(begun)},
                    {"draft", cas::filespec_to_json(draft)},
                    {"parts", text_list(parts)}});
}

std::optional<Clash> Clash::from_json(const Json& value) {
  const std::string* kind_text = value.get("kind") ? value.get("kind")->if_string() : nullptr;
  const std::string* path_text = value.get("path") ? value.get("path")->if_string() : nullptr;
  auto kind = kind_text ? clash_kind_of(*kind_text) : std::nullopt;
  // The path later becomes a tree key in write_entries, so one that safe_path refuses, such as a
  // path with "..", makes the clash unreadable, and through clashes_of the whole record.
  if (!kind || path_text == nullptr || !workspace::safe_path(*path_text)) return std::nullopt;
  auto base = side_of(value, "base");
  auto mine = side_of(value, "mine");
  auto theirs = side_of(value, "theirs");
  auto draft = side_of(value, "draft");
  if (!base || !mine || !theirs || !draft) return std::nullopt;
  const Json* begun = value.get("begun");
  // The values are matched to the fields of Clash by position, so the order here must follow the
  // struct. A "begun" that is missing or not a boolean counts as false.
  return Clash{*path_text,         *kind,
               std::move(*base),   std::move(*mine),
               std::move(*theirs), begun && begun->if_bool() && *begun->if_bool(),
               std::move(*draft),  tolva_client::plain_list(value, "parts")};
}

platform::Bytes Commit::json() const {
  Json::Array clash_list;
  clash_list.reserve(clashes.size());
  for (const Clash& clash : clashes) clash_list.push_back(clash.to_json());
  // These members make up the hashed bytes, so adding, dropping or renaming one changes the id a
  // commit gets. Numbers are passed as text, which carries the full unsigned 64-bit range of
  // "number" to unsigned_of. "has_conflicts" is derived from the clash list, and decode does not
  // read it back.
  Json record = Json::obj({{"format", Json::number(std::to_string(kCommitFormat))},
                           {"kind", Json(commit_kind_text(kind))},
                           {"tree_root", Json(tree_root.to_hex())},
                           {"parents", hex_list(parents)},
                           {"packs", hex_list(packs)},
                           {"modified_targets", text_list(modified_targets)},
                           {"work", text_or_null(work)},
                           {"title", Json(title)},
                           {"author", Json(author)},
                           {"email", Json(email)},
                           {"agent", text_or_null(agent)},
                           {"saved_by", text_or_null(saved_by)},
                           {"message", Json(message)},
                           {"when", Json::number(std::to_string(when))},
                           {"base", hex_or_null(base)},
                           {"number", Json::number(std::to_string(number))},
                           {"has_conflicts", Json(!clashes.empty())},
                           {"clashes", Json::array(std::move(clash_list))},
                           {"undoes", hex_or_null(undoes)}});
  // Added only when set, so the bytes of a commit without a release, and hence its id, do not
  // depend on this member existing.
  if (release) record.set("release", release->to_json());
  std::string text = record.to_string();
  return platform::Bytes(text.begin(), text.end());
}

std::optional<Commit> Commit::decode(std::span<const std::uint8_t> bytes) {
  // record_of refuses to make a record above the same limit, so one it made passes here; exactly
  // kMaxCommitLen bytes is still allowed. The check comes first so that nothing oversized is
  // scanned or parsed. No id is compared here: the caller that knows the id has to do that.
  if (bytes.size() > kMaxCommitLen) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text::is_utf8(text)) return std::nullopt;
  auto record = Json::parse(text);
  // The object check has to come before is_format, which looks up a member. A record of another
  // format stops here, and Commit::fetch reports it as a save that could not be read.
  if (!record || !record->if_object() || !is_format(*record)) return std::nullopt;
  Commit commit;
  if (!read_strict_members(*record, commit)) return std::nullopt;
  read_lenient_members(*record, commit);
  return commit;
}

}  // namespace tarnel::ossel
