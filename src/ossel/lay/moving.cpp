/*
 * Turns the moving record into JSON text and back, and keeps it and the earlier journal as two
 * files under `.tarnel`. Writing goes from the struct through its text to an atomic file write,
 * and reading takes the same path backwards with a size cap in front. Parsing gives an empty
 * optional instead of an error, while failed writes reach the caller as a TarnelError. Nothing is
 * held in memory between calls, so the files are the only shared state.
 */
#include "ossel/lay/moving.h"

#include <system_error>

#include "json/json.h"
#include "ossel/ossel.h"
#include "workspace/atomic_write.h"
#include "workspace/read_capped.h"

namespace tarnel::ossel {
namespace {

std::filesystem::path state_file(const Ossel& ossel, std::string_view name) {
  return ossel.folder() / ".tarnel" / name;
}

// Takes a pointer so that a lookup's result can be passed unchecked: a null and a value that is
// not a string both give nothing.
std::optional<cas::Hash32> hash_member(const Json* value) {
  if (!value || !value->if_string()) return std::nullopt;
  return cas::Hash32::from_hex(*value->if_string());
}

// All or nothing: [] gives an empty list, but one bad element among good ones gives nothing, so no
// shortened list passes for a whole one.
std::optional<std::vector<cas::Hash32>> hash_list(const Json* value) {
  if (!value || !value->if_array()) return std::nullopt;
  std::vector<cas::Hash32> roots;
  for (const Json& element : *value->if_array()) {
    auto root = hash_member(&element);
    if (!root) return std::nullopt;
    roots.push_back(*root);
  }
  return roots;
}

std::optional<std::vector<cas::FileSpec>> spec_list(const Json& value) {
  if (!value.if_array()) return std::nullopt;
  std::vector<cas::FileSpec> specs;
  for (const Json& element : *value.if_array()) {
    if (!element.if_string()) return std::nullopt;
    auto spec = cas::filespec_from_hex(*element.if_string());
    if (!spec) return std::nullopt;
    specs.push_back(*spec);
  }
  return specs;
}

TarnelResult<void> written(std::expected<void, std::error_code> result) {
  if (!result) return std::unexpected(TarnelError::from(result.error()));
  return {};
}

}  // namespace

std::filesystem::path Moving::path(const Ossel& ossel) {
  return state_file(ossel, "moving");
}

std::filesystem::path journal_before_path(const Ossel& ossel) {
  return state_file(ossel, "journal-before");
}

std::optional<Moving> Moving::read(std::string_view text) {
  auto parsed = Json::parse(text);
  if (!parsed) return std::nullopt;
  Moving record;
  auto from = hash_member(parsed->get("from"));
  auto to = hash_list(parsed->get("to"));
  if (!from || !to) return std::nullopt;
  record.from = *from;
  record.to = std::move(*to);
  const Json* laid = parsed->get("laid");
  // Without an object under "laid" the record still counts, with an empty map; "from" and "to" are
  // required.
  if (!laid || !laid->if_object()) return record;
  for (const auto& [path, value] : *laid->if_object()) {
    auto specs = spec_list(value);
    if (!specs) return std::nullopt;
    // Appends instead of assigning, so a path met twice, with [A] and then [B], ends up with [A,
    // B].
    auto& list = record.laid[path];
    list.insert(list.end(), specs->begin(), specs->end());
  }
  return record;
}

std::string Moving::to_text() const {
  Json::Array roots;
  for (const cas::Hash32& root : to) roots.emplace_back(root.to_hex());
  Json::Object files;
  // The map iterates in key order, which is what puts the paths in ascending order in the text.
  for (const auto& [path, specs] : laid) {
    Json::Array texts;
    for (const cas::FileSpec& spec : specs) texts.emplace_back(cas::filespec_to_hex(spec));
    files.emplace_back(path, Json(std::move(texts)));
  }
  Json record = Json::object();
  record.set("from", Json(from.to_hex()));
  record.set("to", Json(std::move(roots)));
  record.set("laid", Json(std::move(files)));
  return record.to_string();
}

TarnelResult<void> Moving::write(const Ossel& ossel) const {
  return written(workspace::write_file_atomically(path(ossel), to_text(), true));
}

void Moving::clear(const Ossel& ossel) {
  std::error_code ignored;
  // The record goes first: a stop between the two removals leaves a journal without a record, not
  // a record without its journal.
  std::filesystem::remove(path(ossel), ignored);
  std::filesystem::remove(journal_before_path(ossel), ignored);
}

TarnelResult<void> write_journal_before(const Ossel& ossel,
                                        const workspace::journal::Journal& journal) {
  const platform::Bytes bytes = journal.encode();
  return written(workspace::write_file_atomically(journal_before_path(ossel), bytes, true));
}

std::optional<Moving> read_state_file(const Ossel& ossel) {
  auto bytes = workspace::read_capped(Moving::path(ossel), kMaxMovingLen);
  if (!bytes) return std::nullopt;
  // The view borrows from `bytes`, which outlives the call; the record returned holds its own
  // copies.
  return Moving::read(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace tarnel::ossel
