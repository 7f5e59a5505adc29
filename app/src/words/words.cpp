/*
 * Chooses message keys and fills in their values for times, counts, transfers, lock targets and
 * name lists; the texts themselves come from messages::word. Times go through counted to get their
 * singular or plural, and progress wraps the result of figures in a text of its own. A lock target
 * is tested by is_part before part takes it apart.
 */
#include "app/words/words.h"

#include <chrono>

#include "app/messages/messages.h"
#include "scene/graph/part_path.h"
#include "scene/kind.h"
#include "text/text.h"

namespace tarnel::app::words {

namespace {

using messages::word;

// Replaced text is not searched again. `from` must not be empty, or the search would never move
// on.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (auto found = text.find(from); found != std::string::npos; found = text.find(from, at)) {
    out.append(text, at, found - at).append(to);
    at = found + from.size();
  }
  return out.append(text, at);
}

std::string_view strip_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::string_view last_component(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// With 5 names and 3 shown, word gets the three joined and the count 2; names that all fit skip
// that wrapper text.
template <class Name>
std::string joined_list(std::span<const Name> names, std::size_t shown) {
  const std::string between = word("list.between");
  std::string joined;
  const std::size_t taken = std::min(shown, names.size());
  for (std::size_t i = 0; i < taken; ++i) {
    if (i > 0) joined += between;
    joined += names[i];
  }
  if (names.size() <= shown) return joined;
  return word("list.more", {{"names", joined}, {"count", std::to_string(names.size() - shown)}});
}

}  // namespace

// Times before 1970 count as 0, and a time in the future reads as just now. The 128-bit arithmetic
// keeps the seconds times 1000 from overflowing.
std::string ago(std::int64_t when_seconds, std::int64_t now_ms) {
  const __int128 now = now_ms < 0 ? 0 : now_ms;
  const __int128 then = when_seconds < 0 ? 0 : static_cast<__int128>(when_seconds) * 1000;
  const __int128 elapsed = then > now ? 0 : now - then;
  // Adding half a unit rounds to the nearest: 90 s gives (90,000 + 30,000) / 60,000 = 2 minutes,
  // and 36 hours, where days begin, gives 2 days.
  auto units = [&](__int128 half, __int128 unit) { return static_cast<std::uint64_t>((elapsed + half) / unit); };
  if (elapsed < 90'000) return word("time.just_now");
  if (elapsed < 3'600'000) return counted("time.minutes", units(30'000, 60'000));
  if (elapsed < 129'600'000) return counted("time.hours", units(1'800'000, 3'600'000));
  if (elapsed < 1'209'600'000) return counted("time.days", units(43'200'000, 86'400'000));
  if (elapsed < 5'184'000'000) return counted("time.weeks", units(302'400'000, 604'800'000));
  return counted("time.months", units(1'296'000'000, 2'592'000'000));
}

std::string ago(std::int64_t when_seconds) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return ago(when_seconds, now.count());
}

std::string counted(std::string_view stem, std::uint64_t count) {
  return word(std::string(stem) + (count == 1 ? ".one" : ".other"), {{"count", std::to_string(count)}});
}

std::string figures(const context::Progress& progress) {
  const std::string so_far = progress.bytes_done == 0 ? "0 MB" : text::file_size(progress.bytes_done);
  if (progress.total) return word("progress.of", {{"so_far", so_far}, {"all", text::file_size(*progress.total)}});
  // Without a total, the file counts are given just when there are at least two files.
  if (progress.files_total < 2) return word("progress.sent", {{"so_far", so_far}});
  return word("progress.sent_files", {{"so_far", so_far},
                                       {"done", std::to_string(progress.files_done)},
                                       {"count", std::to_string(progress.files_total)}});
}

std::string progress(const context::Progress& progress) {
  return word(progress.sending ? "progress.sending" : "progress.downloading", {{"figures", figures(progress)}});
}

// Needs something other than slashes after the "#" and a file with a scene kind; otherwise part
// names the file alone.
bool is_part(std::string_view target) {
  auto hash = target.find('#');
  if (hash == std::string_view::npos) return false;
  return !strip_slashes(target.substr(hash + 1)).empty() && scene::kind_of(target.substr(0, hash)) != 0;
}

std::string part(std::string_view target) {
  // Not a part: the file's own name, whatever follows its "#".
  if (!is_part(target)) return std::string(last_component(target.substr(0, target.find('#'))));
  const auto first = target.find('#');
  const std::string_view file = last_component(target.substr(0, first));
  std::string_view rest = target.substr(first + 1);
  std::string_view property;
  if (auto second = rest.find('#'); second != std::string_view::npos) {
    property = rest.substr(second + 1);
    rest = rest.substr(0, second);
  }
  const auto components = text::split(strip_slashes(rest), '/');
  // Keeps the last two names but leaves out the first one when there are others: Root/Hud/Bar/Icon
  // becomes Bar/Icon, Root/Hud becomes Hud, and Root alone stays.
  const std::size_t from = components.size() >= 2 ? std::max<std::size_t>(1, components.size() - 2) : 0;
  std::string node;
  for (std::size_t i = from; i < components.size(); ++i) {
    if (i > from) node += "/";
    node += plain(components[i]);
  }
  if (property.empty()) return word("live.part", {{"file", std::string(file)}, {"part", node}});
  return word("live.part_prop",
              {{"file", std::string(file)}, {"part", node}, {"prop", scene::graph::decode_prop(property)}});
}

std::string plain(std::string_view name) {
  if (name == "%00") return "";
  // "%25" must be decoded last: "%252F" then becomes the literal "%2F", while decoding it first
  // would go on to make "/".
  return replace_all(replace_all(replace_all(std::string(name), "%2F", "/"), "%23", "#"), "%25", "%");
}

std::string plain_node_path(std::string_view path) {
  std::string out;
  bool first = true;
  // Splitting comes before decoding, so a "/" written as "%2F" inside a name is not taken for a
  // separator.
  for (auto component : text::split(path, '/')) {
    if (!first) out += "/";
    first = false;
    out += plain(component);
  }
  return out;
}

std::string file_list(std::span<const std::string> names, std::size_t shown) { return joined_list(names, shown); }
std::string file_list(std::span<const std::string_view> names, std::size_t shown) { return joined_list(names, shown); }

}  // namespace tarnel::app::words
