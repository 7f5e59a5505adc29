/*
 * Answers a batch of wanted previews one by one through a callback. A first pass draws contents
 * that already lie here and sets the others aside; a second pass downloads those, so their
 * downloads don't hold up the rest, though a comparison may download its other sides in either
 * pass. Drawing looks in the shared finished map first, and on a miss reads the bytes, calls the
 * maker and stores the look under the same key. A completed comparison swaps the plain key for one
 * built from its sides, and a one-entry memo lets consecutive draws of the same contents share
 * their marks.
 */
#include "app/preview/batch.h"

#include <optional>

#include "app/preview/kind.h"

namespace tarnel::app::preview {
namespace {

using verbs::versions::Content;

// Any place but Missing counts as here, so its bytes can be read without a download.
bool lies_here(const Content& content) { return !std::holds_alternative<verbs::versions::where::Missing>(content.place); }

// A request without a flag cannot be cancelled.
bool cancelled(const Wanted& wanted) { return wanted.cancel && wanted.cancel->load(); }

void send_result(const std::function<void(Result)>& send, const Wanted& wanted, Preview preview, bool fetched) {
  send(Result{wanted.source, wanted.size, std::move(preview), fetched, wanted.cancel});
}

Preview empty(Look look, std::uint64_t bytes = 0) { return Preview{"", std::move(look), bytes}; }

// The versions a comparison reads, in the comparison's order.
std::vector<std::string> compared_versions(const Source& source) {
  // The source's own version must be in the list, because compared_sides puts the content it
  // already has in that position.
  if (const auto* older = std::get_if<against::Older>(&source.against)) return {older->version, source.version};
  if (const auto* newer = std::get_if<against::Newer>(&source.against)) return {source.version, newer->version};
  if (std::holds_alternative<against::Clash>(source.against)) return {":1", ":2", ":3"};
  return {};
}

// Says which half of the marks pair belongs to the source: with a Newer it is listed first itself,
// and in a Clash ":2" takes the first half and the other side the second.
bool first_side(const Source& source) {
  return std::holds_alternative<against::Newer>(source.against) || source.version == ":2";
}

// Every side's content for marks, or nothing when the comparison cannot be
// completed (then the preview is drawn plain, under its plain key).
std::optional<std::vector<std::optional<Content>>> compared_sides(Shelf& shelf, const Wanted& wanted,
                                                                  const Content& own, bool may_download) {
  std::vector<std::optional<Content>> sides;
  for (const auto& version : compared_versions(wanted.source)) {
    if (version == wanted.source.version) {
      // The caller has already located or downloaded this content, so it is not looked up again.
      sides.emplace_back(own);
    } else {
      auto located = shelf.locate(version, wanted.source.path);
      // A failed lookup ends the comparison, while a lookup that finds no file leaves an empty
      // side and goes on.
      if (!located) return std::nullopt;
      std::optional<Content> side = std::move(*located);
      if (side && !lies_here(*side)) {
        // The request's limit is checked for each side by itself, not for their sum.
        if (!may_download || side->size > wanted.limit) return std::nullopt;
        auto downloaded = shelf.download(version, wanted.source.path);
        if (!downloaded || !*downloaded || !lies_here(**downloaded)) return std::nullopt;
        side = std::move(**downloaded);
      }
      sides.push_back(std::move(side));
    }
    // This covers the source's own content too; a side of exactly the limit still passes.
    if (sides.back() && sides.back()->size > kLargestCompared) return std::nullopt;
  }
  return sides;
}

// Sides "a" and "b" give "first|a|b", and an empty first side gives "first||b". The prefix keeps
// the two previews of one comparison apart, since they show different marks.
std::string compared_key(const Source& source, const std::vector<std::optional<Content>>& sides) {
  std::string key = first_side(source) ? "first" : "second";
  for (const auto& side : sides) {
    key += '|';
    if (side) key += content_key(*side, source.path);
  }
  return key;
}

// The marks of the last comparison, so that its two sides, and both
// sizes, read and merge the scenes once.
struct MarksMemo {
  std::optional<std::string> ids;
  // Stays empty after a failed comparison as well, so the next draw with the same ids does not
  // repeat the attempt.
  std::optional<std::pair<marks::Marks, marks::Marks>> result;
};

struct Drawing {
  Shelf& shelf;
  const Batch& batch;
  const Make& make;
  const Compare& compare;
  Size lane;
  MarksMemo memo;
};

std::optional<std::pair<marks::Marks, marks::Marks>> marks_of(Drawing& drawing, const Source& source,
                                                              const std::vector<std::optional<Content>>& sides) {
  std::vector<std::optional<std::string>> read;
  for (const auto& side : sides) {
    if (!side) {
      read.emplace_back();
      continue;
    }
    auto bytes = read_content(drawing.shelf, *side);
    if (!bytes) return std::nullopt;
    read.push_back(std::move(bytes));
  }
  // The views point into the strings of `read`, so they are built only once that vector has
  // stopped growing; a reallocation would move the strings.
  Sides views;
  for (const auto& side : read) {
    if (side) views.emplace_back(std::span(reinterpret_cast<const std::uint8_t*>(side->data()), side->size()));
    else views.emplace_back();
  }
  return drawing.compare(drawing.lane, source.path, views);
}

// `key` must come from compared_key, as substr throws when there is no bar. The returned pointer
// reaches into the memo and holds until a comparison with other ids replaces it.
const marks::Marks* side_marks(Drawing& drawing, const Source& source, const std::string& key,
                               const std::vector<std::optional<Content>>& sides) {
  // The ids of the compared contents, without the side's own prefix.
  const std::string ids = key.substr(key.find('|'));
  if (drawing.memo.ids != ids) {
    drawing.memo.ids = ids;
    drawing.memo.result = marks_of(drawing, source, sides);
  }
  if (!drawing.memo.result) return nullptr;
  return first_side(source) ? &drawing.memo.result->first : &drawing.memo.result->second;
}

Preview draw(Drawing& drawing, const Wanted& wanted, const Content& content, bool may_download) {
  const auto kind = preview::kind(wanted.source.path);
  std::string key = content_key(content, wanted.source.path);
  std::optional<std::vector<std::optional<Content>>> sides;
  if (wanted.source.compared()) {
    sides = compared_sides(drawing.shelf, wanted, content, may_download);
    if (sides) key = compared_key(wanted.source, *sides);
  }
  // A waveform does not depend on the size it is drawn at.
  const Size stored = kind == PreviewKind::Sound ? Size::Small : wanted.size;
  {
    // The lock ends with this block, so reading and making run without it and other threads can
    // use the map meanwhile.
    std::lock_guard lock(drawing.batch.finished->mutex);
    auto found = drawing.batch.finished->previews.find(FinishedKey{key, stored});
    if (found != drawing.batch.finished->previews.end()) return found->second;
  }
  // This look remains when the kind is unknown or the bytes cannot be read, and it is stored below
  // like any other, so later draws find it under the key.
  Look look = look::Failed{};
  if (kind) {
    if (auto bytes = read_content(drawing.shelf, content)) {
      // Files that this one refers to are read from the same version, relative to its path.
      const Fetch fetch = [&drawing, &wanted](std::string_view reference) {
        return read_beside(drawing.shelf, wanted.source.version, wanted.source.path, reference);
      };
      const auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
      const marks::Marks* marks = sides ? side_marks(drawing, wanted.source, key, *sides) : nullptr;
      look = drawing.make(wanted.size, wanted.source.path, data, pixels(wanted.size), fetch, marks);
    }
  }
  Preview preview{key, std::move(look), content.size};
  std::lock_guard lock(drawing.batch.finished->mutex);
  // Another batch may have finished the same key since the lookup; the later preview replaces it.
  drawing.batch.finished->previews.insert_or_assign(FinishedKey{key, stored}, preview);
  return preview;
}

}  // namespace

std::string content_key(const Content& content, std::string_view path) {
  // A key "folder-7" with path "a.png" becomes "folder-7:a.png", so two files with equal folder
  // keys keep separate previews.
  if (content.key.starts_with("folder-")) return content.key + ":" + std::string(path);
  return content.key;
}

void load_all(const Batch& batch, const OpenShelf& open_shelf, const Make& make, const Compare& compare,
              const std::function<void(Result)>& send) {
  auto shelf = open_shelf(batch.folder);
  if (!shelf) {
    for (const auto& wanted : batch.list) send_result(send, wanted, empty(look::Failed{}), false);
    return;
  }
  // The whole batch runs in the lane of its first entry.
  const Size lane = batch.list.empty() ? Size::Small : batch.list.front().size;
  Drawing drawing{**shelf, batch, make, compare, lane, {}};
  std::vector<std::pair<const Wanted*, Content>> elsewhere;
  for (const auto& wanted : batch.list) {
    if (cancelled(wanted)) continue;
    auto located = (*shelf)->locate(wanted.source.version, wanted.source.path);
    if (!located) {
      send_result(send, wanted, empty(look::Failed{}), false);
    } else if (!*located) {
      send_result(send, wanted, empty(look::Gone{}), false);
    } else if (!lies_here(**located)) {
      elsewhere.emplace_back(&wanted, std::move(**located));
    } else {
      send_result(send, wanted, draw(drawing, wanted, **located, batch.may_fetch), false);
    }
  }
  for (const auto& [wanted, content] : elsewhere) {
    // Asked again because the flag may have been set during the first pass or an earlier download.
    // A cancelled request gets no result.
    if (cancelled(*wanted)) continue;
    if (batch.may_fetch && content.size <= wanted->limit && kind(wanted->source.path)) {
      auto downloaded = (*shelf)->download(wanted->source.version, wanted->source.path);
      if (downloaded && *downloaded && lies_here(**downloaded)) {
        send_result(send, *wanted, draw(drawing, *wanted, **downloaded, true), true);
        continue;
      }
    }
    // Also reached when the download fails; the known size goes along so that a caption can still
    // show it.
    send_result(send, *wanted, empty(look::NotFetched{}, content.size), false);
  }
}

}  // namespace tarnel::app::preview
