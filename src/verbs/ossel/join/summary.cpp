#include "verbs/ossel/join/summary.h"

#include "text/text.h"
#include "verbs/ossel/team/roles.h"

namespace tarnel::verbs::ossel::join {

std::vector<std::string> say_joined(const JoinSummary& summary,
                                    const tolva_client::Address& address) {
  std::vector<std::string> lines;
  if (summary.carried_on)
    lines.push_back("• Carried on joining " + address.game + " here, where it was cut short.");
  if (const auto& redeemed = summary.redeemed) {
    const std::string place =
        redeemed->game ? redeemed->org + "/" + *redeemed->game : "the team " + redeemed->org;
    lines.push_back("✓ You are in " + place + " now, as " + team::a_role(redeemed->role) + ".");
  }
  if (summary.made) {
    const std::string tail =
        *summary.made ? ", and the team " + address.org + ", which is yours" : std::string();
    lines.push_back("✓ Made " + address.org + "/" + address.game + tail + ".");
  }
  const std::string files = text::plural(summary.files, "file");
  if (summary.began) {
    lines.push_back("✓ Began " + address.game + " on Tarnel Ossel (" + files + ").");
    lines.push_back("  Let a teammate in with a link that works once: tarnel invite");
  } else {
    lines.push_back("✓ Joined " + address.game + " in " + summary.folder.string() + ".");
    lines.push_back("  " + files + " in all");
  }
  return lines;
}

}  // namespace tarnel::verbs::ossel::join
