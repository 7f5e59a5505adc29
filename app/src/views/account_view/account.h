#pragma once
// The account dialog: who this computer is signed in as on the
// coordination server (or the ways to sign in), the account's teams with
// its role in each, the computers signed in to it, and signing out one
// other computer, this one, or every one. A sign-out happens at the click;
// the dialog stays open and shows the state after it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/server/account.h"
#include "app/views/home/home.h"
#include "app/views/host/host.h"

namespace tarnel::app::views::account_view {

struct Calls {
  std::function<work::Or<void>(std::string_view, std::string_view)> sign_out_of = &server::sign_out_of;
  std::function<work::Or<std::vector<std::string>>(const std::optional<std::string>&, bool)> sign_out =
      &server::sign_out;
  home::Calls home{};
};

class AccountView final : public DialogView, public std::enable_shared_from_this<AccountView> {
 public:
  static std::shared_ptr<AccountView> make(Host& host, std::shared_ptr<home::SetUpSide> setup, std::string server,
                                           Calls calls = {});

  ui::DialogFrame frame() override;
  bool handle(const ui::Event& event) override;
  void closed() override { closed_ = true; }

  // Signs one other computer out; this one stays signed in.
  void sign_out_of(const std::string& session);
  // Signs this computer out, and with `everywhere` every computer.
  void sign_out(bool everywhere);

  bool asking() const { return !std::holds_alternative<std::monostate>(asking_); }
  const std::optional<work::Problem>& problem() const { return problem_; }
  const std::shared_ptr<home::Home>& panel() const { return home_; }

 private:
  struct Everywhere {
    bool everywhere = false;
    friend bool operator==(const Everywhere&, const Everywhere&) = default;
  };
  using Asking = std::variant<std::monostate, std::string, Everywhere>;

  AccountView(Host& host, std::shared_ptr<home::SetUpSide> setup, Calls calls);
  void ask(Asking asking, std::function<std::optional<work::Problem>()> operation, bool signed_this_out);

  ui::Element body() const;
  ui::Element draw_signed_in(const server::Account& account) const;
  ui::Element draw_computer(const server::Computer& computer, std::size_t index) const;
  bool spins(const Asking& asking) const;

  Host& host_;
  std::shared_ptr<home::SetUpSide> setup_;
  Calls calls_;
  std::shared_ptr<home::Home> home_;
  ui::Subscription home_changes_;
  std::optional<work::Problem> problem_;
  Asking asking_;
  bool closed_ = false;
};

}  // namespace tarnel::app::views::account_view
