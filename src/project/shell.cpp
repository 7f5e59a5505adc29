/*
 * Runs command lines and reduces each to passed or not, with a text to show. run_shell gets its
 * command from tool_command, so the tool managers' folders are searched too. format_paths appends
 * quoted paths to the formatter's command, runs the lines one after another through run_shell and
 * merges their outcomes.
 */
#include "project/shell.h"

#include "project/tools.h"
#include "text/text.h"

namespace tarnel::project {
namespace {

constexpr std::size_t kPathsPerFormatRun = 40;
constexpr auto kFormatLimit = std::chrono::seconds(300);

}  // namespace

ShellOutcome run_shell(std::string_view line, const std::filesystem::path& folder, process::Duration limit) {
  process::Command command = tool_command(line);
  command.in_folder(folder);
  auto captured = process::capture_apart(command, limit);
  if (!captured) return {false, captured.error().message()};
  std::string said = text::utf8_lossy(captured->stdout_bytes) + text::utf8_lossy(captured->stderr_bytes);
  std::string text(text::trim(said));
  // The second trim drops the leading line break when the command printed nothing, leaving just
  // "Timed out."
  if (captured->timed_out) return {false, std::string(text::trim(text + "\nTimed out."))};
  return {captured->exit_code == 0, std::move(text)};
}

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so they are closed, an escaped quote is added
    // and they are opened again.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

FormatOutcome format_paths(const std::filesystem::path& game_folder, const std::optional<Formatter>& formatter,
                           const std::vector<std::string>& paths) {
  FormatOutcome outcome;
  if (!formatter || paths.empty()) return outcome;
  // A missing tool leaves clean true, so only ran tells this case from a successful run.
  if (formatter->tool && !tool_available(*formatter->tool)) return outcome;
  outcome.ran = true;
  // 90 paths make runs of 40, 40 and 10, and a failing run does not stop the later ones.
  for (std::size_t start = 0; start < paths.size(); start += kPathsPerFormatRun) {
    std::string line = formatter->format.run;
    std::size_t end = std::min(paths.size(), start + kPathsPerFormatRun);
    for (std::size_t i = start; i < end; ++i) line += " " + shell_quote(paths[i]);
    ShellOutcome run = run_shell(line, game_folder, kFormatLimit);
    if (run.passed) continue;
    outcome.clean = false;
    if (run.text.empty()) continue;
    if (!outcome.failures.empty()) outcome.failures += '\n';
    outcome.failures += run.text;
  }
  return outcome;
}

}  // namespace tarnel::project
