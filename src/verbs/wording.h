#pragma once
// Sentences and small rules that the operations share, so that every caller
// says the same thing. Sayers write through the context's `out`; marks:
// "✓" done, "!" a warning, "•" information, "✗" a failure.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "context/context.h"
#include "project/checks.h"
#include "verbs/foresight.h"

namespace tarnel::verbs {

// How many files a message names before it counts the rest as "and N more".
inline constexpr std::size_t kNamedFiles = 6;

// "✓ Brought in 3 updates from main:", the first eight "    author: subject"
// and "    and N more"; nothing for no updates.
void say_brought_in(context::Context& context, const std::vector<Pulled>& updates);

// After a work is started: up to five teammates' works in progress under
// "Also in progress:" (three file names each), then what to do next.
void say_also_in_progress(context::Context& context, const std::vector<TeamWork>& works);

// One project check's result line (and its note under a pass).
void say_check_result(context::Context& context, const project::CheckResult& result);

// Shows a long step under way ("Running the checks: 1 of 3 done") where the
// caller shows progress; context.progress(std::nullopt) clears it.
void show_step(context::Context& context, std::string step);

// "✓ " and the text, when there is one.
void say_line(context::Context& context, const std::optional<std::string>& text);

// A file name as one word of a command in a hint: in double quotes when it
// holds white space (text::is_space), and quoted for the shell whenever it
// holds a character the shell would read, so pasting the hint runs nothing
// else.
std::string quote_if_spaced(std::string_view text);

// "{name} could not be started." with "{program}: {error}" as details.
TarnelError program_not_started(std::string_view name, const std::filesystem::path& program, std::error_code error);

// Adds to a catch-up's refusal the hint to start a piece of work and save.
TarnelResult<void> catch_up_hint(context::Context& context, TarnelResult<void> result);

// A hosted switch of work refused for unsaved changes (kind 9), worded as
// the refusal to switch to `name`; any other result unchanged.
TarnelResult<void> cannot_switch_work(TarnelResult<void> result, std::string_view name);

// The non-empty parts joined by a blank line.
std::string join_parts(const std::vector<std::string>& parts);

// The word, or "then" without one; the name, or "you" without one.
std::string word_or_then(const std::optional<std::string>& word);
std::string name_or_you(const std::optional<std::string>& name);

// A file time as seconds and nanoseconds since 1970; nothing when absent or
// earlier than 1970.
std::optional<std::pair<std::int64_t, std::uint32_t>> unix_time_of(
    const std::optional<std::filesystem::file_time_type>& time);
// The wall clock in whole seconds since 1970; 0 before 1970.
std::int64_t now_secs();
// A time as git writes it, decimal seconds with an optional sign; 0 when the
// text is no such number or does not fit.
std::int64_t seconds_in(std::string_view text);

}  // namespace tarnel::verbs
