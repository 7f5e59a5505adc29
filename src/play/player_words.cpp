/*
 * Rewords an error by rebuilding it from its parts: hints lose the saved-work sentence, and one
 * new hint about the missing game goes last.
 */
#include "play/player_words.h"

#include <string>
#include <vector>

#include "text/text.h"

namespace tarnel::play {
namespace {

constexpr std::string_view kWorkSaved = "Your work is saved on this computer.";

}  // namespace

TarnelError for_a_player_without_a_build(TarnelError error, std::string_view name) {
  std::vector<std::string> hints;
  bool spoke_of_work = false;
  for (const std::string& hint : error.hints()) {
    const std::size_t at = hint.find(kWorkSaved);
    if (at == std::string::npos) {
      hints.push_back(hint);
      continue;
    }
    spoke_of_work = true;
    std::string rest = hint;
    rest.erase(at, kWorkSaved.size());
    // A hint that held nothing but the sentence is dropped; one that said more keeps the rest,
    // trimmed.
    if (!text::trim(rest).empty()) hints.emplace_back(text::trim(rest));
  }
  // An error whose hints never held the sentence goes back as it came.
  if (!spoke_of_work) return error;
  hints.push_back(std::string(name) +
                  " is not installed on this computer yet: the next try fetches what it lacks.");
  TarnelError worded =
      TarnelError(error.message()).details(error.details()).kind(error.kind()).hints(hints);
  if (error.data()) worded = std::move(worded).data(*error.data());
  return worded;
}

}  // namespace tarnel::play
