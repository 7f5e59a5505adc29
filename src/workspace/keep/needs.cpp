/*
 * Turns a folder's record into JSON text and back, merges two records, and keeps the text in the
 * store's `roots` folder. `read` and `write` both find the file through `id_of`, so they meet only
 * when the folder resolves to the same path both times. `write` replaces the file with this record
 * alone: to keep what was stored, call `read`, then `with`, then `write`. Id lists are sorted on
 * encoding and merging, but decoding keeps the order it finds.
 */
#include "workspace/keep/needs.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "cas/blake3.h"
#include "cas/hex.h"
#include "json/json.h"
#include "platform/bytes.h"
#include "text/text.h"
#include "tree/bytes.h"
#include "workspace/atomic_write.h"
#include "workspace/read_capped.h"

namespace tarnel::workspace::keep {
namespace {

namespace fs = std::filesystem;

// The id lists `decode` requires. Each name needs its own branch in `list_named`, whose last
// return takes any other name as `stood`, and a matching member in `encode`.
constexpr std::string_view kIdLists[] = {"commits", "under", "held", "stood"};

std::vector<cas::Hash32>& list_named(Needs& needs, std::string_view name) {
  if (name == "commits") return needs.commits;
  if (name == "under") return needs.under;
  if (name == "held") return needs.held;
  return needs.stood;
}

// `unique` drops only equal neighbours, so the sort has to come first: b, a, b becomes a, b, b and
// then a, b.
std::vector<cas::Hash32> sorted_once(std::vector<cas::Hash32> ids) {
  std::ranges::sort(ids);
  ids.erase(std::ranges::unique(ids).begin(), ids.end());
  return ids;
}

Json ids_json(const std::vector<cas::Hash32>& ids) {
  Json::Array out;
  for (const cas::Hash32& id : sorted_once(ids)) out.emplace_back(id.to_hex());
  return Json(std::move(out));
}

// An array of texts, each read by `parse`; nothing when the value is no
// array or any element does not read.
template <typename T>
std::optional<std::vector<T>> list_from(const Json* value,
                                        std::optional<T> (*parse)(std::string_view)) {
  // A missing member arrives here as null and fails like a value of the wrong type, so an empty
  // list must be written as an empty array.
  const Json::Array* array = value ? value->if_array() : nullptr;
  if (!array) return std::nullopt;
  std::vector<T> items;
  for (const Json& element : *array) {
    auto text = element.as_str();
    auto item = text ? parse(*text) : std::nullopt;
    if (!item) return std::nullopt;
    items.push_back(*item);
  }
  return items;
}

std::optional<cas::Hash32> id_from(std::string_view text) {
  return cas::Hash32::from_hex(text);
}

std::optional<cas::FileSpec> file_from(std::string_view text) {
  auto bytes = unhex(text);
  return bytes ? cas::FileSpec::from_bytes(*bytes) : std::nullopt;
}

std::vector<cas::Hash32> united(const std::vector<cas::Hash32>& a,
                                const std::vector<cas::Hash32>& b) {
  std::vector<cas::Hash32> both = a;
  both.insert(both.end(), b.begin(), b.end());
  return sorted_once(std::move(both));
}

// Ordered by byte form: bytewise, a form before a longer one it begins.
std::vector<cas::FileSpec> united(const std::vector<cas::FileSpec>& a,
                                  const std::vector<cas::FileSpec>& b) {
  std::vector<platform::Bytes> forms;
  for (const auto* list : {&a, &b}) {
    for (const cas::FileSpec& spec : *list) forms.push_back(spec.to_bytes());
  }
  // The forms are sorted and compared as bytes, then read back into specs. Reading back relies on
  // `from_bytes` accepting whatever `to_bytes` gives, as the result is dereferenced unchecked.
  std::ranges::sort(forms, tree::BytesLess());
  forms.erase(std::ranges::unique(forms, tree::same_bytes).begin(), forms.end());
  std::vector<cas::FileSpec> out;
  for (const auto& form : forms) out.push_back(*cas::FileSpec::from_bytes(form));
  return out;
}

}  // namespace

std::uint64_t now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A negative count cast to unsigned would become a huge time, which `with` would then keep as
  // the later one.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  cas::hex::append(out, bytes);
  return out;
}

std::optional<platform::Bytes> unhex(std::string_view text) {
  // With odd lengths refused, halving is exact and the buffer has one byte for each pair of
  // digits: 154 digits fill 77 bytes.
  if (text.size() > kMaxHexLen || text.size() % 2 != 0) return std::nullopt;
  platform::Bytes bytes(text.size() / 2);
  if (!cas::hex::decode(text, bytes)) return std::nullopt;
  return bytes;
}

std::string Needs::id_of(const fs::path& folder) {
  std::error_code error;
  fs::path resolved = fs::canonical(folder, error);
  // `canonical` fails for a folder that does not exist, so a relative or linked spelling may then
  // give a different name than it does once the folder is there.
  if (error) resolved = folder;
  auto text = text::utf8_lossy(resolved.native());
  auto id = cas::blake3::domain_hash(
      kRootsContext, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return id.to_hex().substr(0, 32);
}

std::string Needs::encode() const {
  Json::Array files;
  // Unlike the ids, these go out in the order held; only `with` sorts them and drops repeats.
  for (const cas::FileSpec& spec : held_files) files.emplace_back(hex(spec.to_bytes()));
  Json record = Json::obj({
      {"format", Json(std::size_t{1})},
      {"folder", Json(folder)},
      {"game", Json(game)},
      {"written", Json(static_cast<std::size_t>(written))},
      {"commits", ids_json(commits)},
      {"under", ids_json(under)},
      {"held", ids_json(held)},
      {"held_files", Json(std::move(files))},
      {"stood", ids_json(stood)},
  });
  return record.pretty("\t") + "\n";
}

std::optional<Needs> Needs::decode(std::span<const std::uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text::is_utf8(text)) return std::nullopt;
  auto record = Json::parse(text);
  if (!record) return std::nullopt;
  const Json* format = record->get("format");
  // Any other format number makes the whole record unreadable, which `read` reports just as it
  // does a missing file.
  if (!format || !format->if_number() || format->as_i64() != 1) return std::nullopt;

  Needs needs;
  auto files = list_from(record->get("held_files"), file_from);
  if (!files) return std::nullopt;
  needs.held_files = std::move(*files);
  auto folder = record->get("folder") ? record->get("folder")->as_str() : std::nullopt;
  if (!folder) return std::nullopt;
  needs.folder = std::string(*folder);
  // A missing or non-text game leaves the field empty, whereas a missing folder rejects the
  // record.
  if (const Json* game = record->get("game"); game && game->as_str())
    needs.game = std::string(*game->as_str());
  if (const Json* written = record->get("written"); written && written->if_number()) {
    auto seconds = written->as_i64();
    // A missing or negative time stays 0, the lowest value, so in `with` the other record's time
    // wins.
    if (seconds && *seconds >= 0) needs.written = static_cast<std::uint64_t>(*seconds);
  }
  for (std::string_view name : kIdLists) {
    auto ids = list_from(record->get(name), id_from);
    if (!ids) return std::nullopt;
    list_named(needs, name) = std::move(*ids);
  }
  return needs;
}

std::optional<Needs> Needs::read(const fs::path& root, const fs::path& folder) {
  auto bytes = read_capped(root / "roots" / id_of(folder), kMaxRecordLen);
  if (!bytes) return std::nullopt;
  return decode(*bytes);
}

std::expected<void, std::error_code> Needs::write(const fs::path& root,
                                                  const fs::path& folder) const {
  std::error_code error;
  // An existing folder is no error here, so the first write into a store and later ones take the
  // same path.
  fs::create_directories(root / "roots", error);
  if (error) return std::unexpected(error);
  return write_file_atomically(root / "roots" / id_of(folder), encode(), true);
}

// The order of arguments matters, since folder and game come from `made` alone. Lists only grow:
// stored a, b with made b, c gives a, b, c, so an id is dropped only by writing a record that was
// not merged.
Needs Needs::with(const Needs& stored, const Needs& made) {
  Needs merged;
  merged.folder = made.folder;
  merged.game = made.game;
  // Keeps the time from going backwards when the clock was set back: stored 200 and made 150 give
  // 200.
  merged.written = std::max(stored.written, made.written);
  merged.commits = united(stored.commits, made.commits);
  merged.under = united(stored.under, made.under);
  merged.held = united(stored.held, made.held);
  merged.stood = united(stored.stood, made.stood);
  merged.held_files = united(stored.held_files, made.held_files);
  return merged;
}

}  // namespace tarnel::workspace::keep
