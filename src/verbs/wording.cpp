/*
 * Turns results of the operations into lines for the user, errors with hints, and plain numbers
 * for times. The functions share no state: those that print send one line per call to the
 * context's `out`, and the rest only return a value. Two of them take a finished result and hand
 * it back, rewording a failure and leaving success as it was, so they can wrap the call that made
 * it. The time helpers report no errors and fall back to nothing or 0.
 */
#include "verbs/wording.h"

#include <charconv>
#include <chrono>

#include "context/shell_words.h"
#include "text/text.h"

namespace tarnel::verbs {
namespace {

constexpr std::size_t kBroughtInShown = 8;

}  // namespace

void say_brought_in(context::Context& context, const std::vector<Pulled>& updates) {
  if (updates.empty()) return;
  context.out("✓ Brought in " + text::plural(updates.size(), "update") + " from " + context.main + ":");
  // Ten updates give eight lines and then "and 2 more"; exactly eight give no closing count.
  for (std::size_t i = 0; i < updates.size() && i < kBroughtInShown; ++i) {
    context.out("    " + updates[i].author + ": " + updates[i].subject);
  }
  if (updates.size() > kBroughtInShown) {
    context.out("    and " + std::to_string(updates.size() - kBroughtInShown) + " more");
  }
}

void say_also_in_progress(context::Context& context, const std::vector<TeamWork>& works) {
  constexpr std::size_t kListedWorks = 5;
  constexpr std::size_t kFilesNamedPerWork = 3;
  if (!works.empty()) {
    context.out("");
    context.out("Also in progress:");
    // Works past the fifth are left out without a count, unlike the updates above.
    for (std::size_t i = 0; i < works.size() && i < kListedWorks; ++i) {
      context.out("  " + works[i].author + ": \"" + works[i].title + "\" (" +
                  text::file_list(works[i].files, kFilesNamedPerWork) + ")");
    }
  }
  // Reached with no teammates' works too, so the next step is told either way.
  context.out("");
  context.out("Make your changes, then " + context.cmd("save") + " as often as you like. When it is ready for "
              "everyone: " + context.cmd("ship") + ".");
}

void say_check_result(context::Context& context, const project::CheckResult& result) {
  switch (result.outcome) {
    case project::Outcome::Passed: {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(result.took).count();
      // Adding half a tenth before the integer divisions rounds to the nearest tenth and carries
      // into the seconds: 1960 ms becomes 2010, shown as 2.0s, where cutting off would show 1.9s.
      std::int64_t rounded = ms + 50;
      context.out("✓ " + result.name + " check passed (" + std::to_string(rounded / 1000) + "." +
                  std::to_string(rounded / 100 % 10) + "s)");
      if (result.note) context.out("  ! " + *result.note);
      return;
    }
    case project::Outcome::Failed:
      context.out("✗ " + result.name + " check failed");
      return;
    case project::Outcome::Skipped:
      context.out("! " + result.name + " check skipped: " + result.tool.value_or("") +
                  " is not installed on this computer.");
      return;
  }
}

void show_step(context::Context& context, std::string step) {
  context::Progress report;
  report.step = std::move(step);
  context.progress(report);
}

void say_line(context::Context& context, const std::optional<std::string>& text) {
  if (text) context.out("✓ " + *text);
}

std::string quote_if_spaced(std::string_view text) {
  std::size_t at = 0;
  // Moves by whole characters, not bytes, so that white space outside ASCII is found as well. The
  // first one settles the answer; bytes that are not valid UTF-8 are stepped over.
  while (at < text.size()) {
    text::Utf8Char c = text::char_at(text, at);
    if (c.valid && text::is_space(c.c)) return context::quoted_word(text);
    at += c.length;
  }
  return context::shell_word(text);
}

TarnelError program_not_started(std::string_view name, const std::filesystem::path& program, std::error_code error) {
  return TarnelError(std::string(name) + " could not be started.").details(program.string() + ": " + error.message());
}

TarnelResult<void> catch_up_hint(context::Context& context, TarnelResult<void> result) {
  if (result) return result;
  return std::unexpected(std::move(result.error())
                             .hint("Start a piece of work for them with " +
                                   context.cmd("start", "\"a name\"", "name: \"a name\"") + ", then " +
                                   context.cmd("save") + ": that brings teammates' work in and combines the two."));
}

TarnelResult<void> cannot_switch_work(TarnelResult<void> result, std::string_view name) {
  // The kind is set again on the new error below, so callers that branch on it still recognise the
  // refusal. Of the old error only the message survives, as details.
  if (result || result.error().kind() != ErrorKind::UnsavedInTheWay) return result;
  return std::unexpected(TarnelError("Could not switch to \"" + std::string(name) + "\".")
                             .details(result.error().message())
                             .hint("You have unsaved changes here that get in the way. Start a new piece of work "
                                   "for them first.")
                             .kind(ErrorKind::UnsavedInTheWay));
}

std::string join_parts(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    // The separator goes in only once something is joined, so empty parts leave no stray blank
    // lines: "a", "", "b" gives "a", one blank line, "b".
    if (!joined.empty()) joined += "\n\n";
    joined += part;
  }
  return joined;
}

// Only an absent value gets the fallback here and below; an empty string that is present comes
// back empty.
std::string word_or_then(const std::optional<std::string>& word) { return word.value_or("then"); }
std::string name_or_you(const std::optional<std::string>& name) { return name.value_or("you"); }

std::optional<std::pair<std::int64_t, std::uint32_t>> unix_time_of(
    const std::optional<std::filesystem::file_time_type>& time) {
  if (!time) return std::nullopt;
  // The file clock may count from another epoch than 1970, so the time is converted before it is
  // measured.
  auto system = std::chrono::file_clock::to_sys(*time);
  auto since = system.time_since_epoch();
  // Must come before the split: the casts cut toward zero, so half a second before 1970 would give
  // 0 seconds and a negative remainder that wraps when made unsigned. From here on, 1.5 s gives 1
  // and 500000000.
  if (since.count() < 0) return std::nullopt;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return std::pair{static_cast<std::int64_t>(seconds.count()), static_cast<std::uint32_t>(nanos.count())};
}

std::int64_t now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

std::int64_t seconds_in(std::string_view text) {
  // `from_chars` accepts a minus sign but no plus.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "12x" gives 0 and not 12. A caller cannot tell such a 0
  // from a real "0".
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace tarnel::verbs
