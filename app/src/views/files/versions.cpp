/*
 * Picks the rows of a file's history that stand side by side, words them, and names the two
 * versions to compare as lines. The id the dialog was opened on becomes the pinned row, a click or
 * a default adds the row beside it, and compare_names turns that pair into names. A Shown holds
 * bare row numbers, so it has to be read against the same history it was computed from.
 */
#include "app/views/files/versions.h"

#include "app/messages/messages.h"
#include "app/words/words.h"

namespace tarnel::app::views::files {

using messages::word;
using verbs::versions::VersionKind;

std::string version_title(const Version& version) {
  return version.kind == VersionKind::Unsaved ? word("common.in_your_folder") : version.title;
}

std::string version_label(const Version& version, std::int64_t now_ms) {
  const std::string when = words::ago(version.when, now_ms);
  std::string said;
  switch (version.kind) {
    case VersionKind::Unsaved: said = word("history.not_saved"); break;
    case VersionKind::Saved: said = word("history.saved", {{"when", when}}); break;
    case VersionKind::Teammate: said = word("history.theirs", {{"author", version.author}, {"when", when}}); break;
    case VersionKind::Shipped: said = word("history.shipped", {{"author", version.author}, {"when", when}}); break;
  }
  return version.deleted ? word("history.deleted", {{"said", said}}) : said;
}

std::optional<std::size_t> pinned_row(const History& history, std::string_view opened_on) {
  const auto& versions = history.versions;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    // An empty id finds the row marked as in the folder, any other id a row by commit; the first
    // match wins.
    if (opened_on.empty() ? versions[i].in_folder : versions[i].commit == opened_on) return i;
  }
  return std::nullopt;
}

namespace {

// The version whose content the pinned one replaced: an older one first,
// else a newer one.
std::optional<std::size_t> replaced_by(const History& history, std::size_t pinned) {
  const auto& versions = history.versions;
  const std::string& before = versions[pinned].before;
  if (before.empty()) return std::nullopt;
  // With row 2 pinned, this tries 3, 4 and on, then the loop below tries 0 and 1.
  for (std::size_t i = pinned + 1; i < versions.size(); ++i) {
    if (versions[i].object == before) return i;
  }
  for (std::size_t i = 0; i < pinned; ++i) {
    if (versions[i].object == before) return i;
  }
  return std::nullopt;
}

}  // namespace

Shown shown(const History& history, std::string_view opened_on, std::optional<std::size_t> chosen) {
  Shown out;
  out.pinned = pinned_row(history, opened_on);
  const auto& versions = history.versions;
  if (chosen) {
    // A click on the pinned row, or a row past the end, leaves nothing beside it; no default steps
    // in.
    if (*chosen < versions.size() && chosen != out.pinned) out.beside = chosen;
    return out;
  }
  if (!out.pinned) return out;
  if (opened_on.empty()) {
    for (std::size_t i = 0; i < versions.size(); ++i) {
      if (versions[i].kind != VersionKind::Shipped || versions[i].deleted) continue;
      // The search ends at the first shipped row not deleted, even if that is the pinned one;
      // replaced_by then decides.
      if (i != *out.pinned) out.beside = i;
      break;
    }
    if (out.beside) return out;
  }
  out.beside = replaced_by(history, *out.pinned);
  return out;
}

std::optional<Names> compare_names(const History& history, std::string_view opened_on, const Shown& shown,
                                   bool on_ossel) {
  Names names{.newer = std::string(opened_on)};
  if (shown.beside) {
    const Version& beside = history.versions[*shown.beside];
    // An empty older name means the folder's file, while no older name at all means compared with
    // nothing.
    names.older = beside.kind == VersionKind::Unsaved ? std::string() : beside.commit;
    return names;
  }
  if (!shown.pinned) return std::nullopt;
  const Version& pinned = history.versions[*shown.pinned];
  if (pinned.before.empty()) return names;
  if (on_ossel) return std::nullopt;
  switch (pinned.kind) {
    case VersionKind::Unsaved: names.older = "HEAD"; break;
    case VersionKind::Teammate: return std::nullopt;
    case VersionKind::Saved:
    // In git "^" names a commit's first parent, so commit "abc" is compared with "abc^".
    case VersionKind::Shipped: names.older = pinned.commit + "^"; break;
  }
  return names;
}

}  // namespace tarnel::app::views::files
