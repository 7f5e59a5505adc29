#pragma once
// The team dialog of a hosted game: its members, the guests of this game
// and, for owners, the open invitations, with roles to change, people to
// take out, and invitation links to make and take back. Every change is
// one call to the coordination server followed by a fresh reading of the
// team, so the dialog always shows the server's answer.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/views/host/host.h"
#include "app/work/views.h"
#include "tolva_client/address.h"
#include "tolva_client/server.h"
#include "verbs/ossel/team/team.h"

namespace tarnel::app::views::roster {

// "Owner", "Maker" or "Player": any role text but the first two reads as
// a player.
std::string role_name(std::string_view role);
// "an owner", "a maker", "a player", the same way.
std::string a_role(std::string_view role);

class Roster final : public DialogView, public std::enable_shared_from_this<Roster> {
 public:
  // Starts the first reading of the team at once.
  static std::shared_ptr<Roster> make(Host& host, tolva_client::Address address);

  ui::DialogFrame frame() override;
  bool handle(const ui::Event& event) override;

  void invite();
  void make_role(const tolva_client::Member& member, std::string role);
  void take_out(const tolva_client::Member& member);
  void take_back(const std::string& invitation);
  void copy_link();
  ui::Element render() const;

  using Sure = std::pair<std::string, std::optional<std::string>>;
  const std::optional<tolva_client::Team>& team() const { return team_; }
  const std::optional<work::Problem>& problem() const { return problem_; }
  const std::optional<verbs::ossel::team::Invitation>& invitation() const { return invitation_; }
  const std::optional<Sure>& sure() const { return sure_; }
  bool busy() const { return busy_; }

 private:
  Roster(Host& host, tolva_client::Address address);
  // What an action gives back: a new invitation, or nothing.
  using Acted = work::Or<std::optional<verbs::ossel::team::Invitation>>;
  using Action = std::function<Acted(const tolva_client::Address&)>;
  void ask(Action action);
  void answered(Acted acted, work::Or<tolva_client::Team> read);
  bool owner() const;
  std::vector<tolva_client::Member> guests_here() const;
  ui::Element draw_row(std::size_t number, const tolva_client::Member& member, bool guest) const;
  ui::Element draw_pending(std::size_t number, const tolva_client::Pending& pending) const;
  ui::Element draw_invite_form() const;
  bool clicked(const std::string& id);
  bool row_clicked(const std::string& id, bool guest);

  Host& host_;
  std::optional<work::Problem> problem_;
  tolva_client::Address address_;
  std::string me_;
  std::optional<tolva_client::Team> team_;
  std::optional<Sure> sure_;
  std::optional<verbs::ossel::team::Invitation> invitation_;
  std::size_t role_ = 1;
  bool busy_ = true;
  bool copied_ = false;
};

}  // namespace tarnel::app::views::roster
