/*
 * Tests drive a SetUp panel through these helpers: some build the events and standings fed to it,
 * others render it and search the tree it draws. scripted() fills Calls with lambdas that share
 * one Script through a shared_ptr, so a test can change the answers or read the counts after the
 * panel has been given its calls. A test that needs another answer replaces that call in its own
 * Calls before making the panel.
 */
#pragma once
// A set-up panel over a recording host, with every background call
// answered from a script unless a test gives the real one.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/element.h"
#include "app/views/setup/setup.h"
#include "support/fake_host.h"

namespace tarnel::app::views::setup::testing {

// Searches depth first, a parent before its children, so the first match in drawing order wins if
// an id repeats. The result points into root and is good only while root lives.
inline const ui::Element* find(const ui::Element& root, std::string_view id) {
  if (root.id == id) return &root;
  for (const auto& child : root.children) {
    if (const auto* found = find(child, id)) return found;
  }
  return nullptr;
}

inline bool drawn(const SetUp& panel, std::string_view id) { return find(panel.render(), id) != nullptr; }

// The tree is kept in a local because found points into it. An element that was not drawn also
// answers false, so false alone does not tell that the button is there.
inline bool disabled(const SetUp& panel, std::string_view id) {
  const ui::Element root = panel.render();
  const auto* found = find(root, id);
  return found && found->attrs.contains("disabled");
}

inline ui::Event event(ui::Event::Type type, std::string id, std::string value = {}) {
  ui::Event made;
  made.type = type;
  made.id = std::move(id);
  made.value = std::move(value);
  return made;
}
inline ui::Event click(std::string id) { return event(ui::Event::Type::Click, std::move(id)); }
inline ui::Event typing(std::string id, std::string value) {
  return event(ui::Event::Type::Input, std::move(id), std::move(value));
}
// A key's name travels in value, the field that holds the text in typing().
inline ui::Event enter(std::string id) { return event(ui::Event::Type::Key, std::move(id), "Enter"); }
inline ui::Event key_of(std::string id, std::string name, bool control) {
  ui::Event made = event(ui::Event::Type::Key, std::move(id), std::move(name));
  made.control = control;
  return made;
}

// Inside a test fixture "SetUp" names the fixture's own method.
using Panel = SetUp;

inline work::Problem problem(std::string message) {
  work::Problem made;
  made.message = std::move(message);
  return made;
}

// Leaving out kind gives the enumerator with value zero, which the tests use for nobody signed in.
inline app::setup::Standing standing(bool git, bool lfs, app::setup::GitHubState::Kind kind = {},
                                     std::string login = {}) {
  return app::setup::Standing{.github = {.kind = kind, .login = std::move(login)}, .git = git, .git_lfs = lfs};
}

// The script: each look answers the next standing (the last one again
// when only one is left), and every call is counted.
struct Script {
  // Must hold at least one standing, since next_look() takes the front without checking.
  std::deque<app::setup::Standing> looks{standing(true, true)};
  int looked = 0;
  std::vector<std::string> pictures_asked;
  // Reset it to make the picture fetch come back with nothing.
  std::optional<std::string> picture_bytes = std::string("\x89PNG picture");
  std::vector<std::string> signed_in_asked;
  app::setup::SignedIn account{};

  // With A and B queued, the calls answer A, B, B: A is popped, B stays. The copy is made before
  // the pop, which destroys the front.
  app::setup::Standing next_look() {
    ++looked;
    app::setup::Standing next = looks.front();
    if (looks.size() > 1) looks.pop_front();
    return next;
  }
};

inline Calls scripted(const std::shared_ptr<Script>& script) {
  Calls calls;
  calls.look = [script] { return script->next_look(); };
  calls.fetch_picture = [script](const std::string& login) {
    script->pictures_asked.push_back(login);
    return script->picture_bytes;
  };
  calls.signed_in = [script](const tolva_client::Address& address) {
    script->signed_in_asked.push_back(address.game);
    return script->account;
  };
  // Nothing reaches out unless a test says so.
  calls.git_installed = [] { return false; };
  // The empty optional says that no outside installer was started. Each such call also takes a
  // look from the script and raises looked, as do the two calls that copy this one below.
  calls.install_git = [script] { return app::setup::SetUpPair{std::optional<app::setup::Installing>{}, script->next_look()}; };
  calls.install_git_lfs = calls.install_git;
  calls.sign_out_of_github = calls.install_git;
  calls.begin_github = [] { return std::expected<app::setup::Code, work::Problem>(std::unexpected(problem("no GitHub here"))); };
  calls.begin_code = [](std::string_view) { return server::Or<tolva_client::Device>(std::unexpected(problem("no server here"))); };
  calls.begin_at_browser = [](const std::string&, const app::setup::OpenPage&) {
    return std::expected<std::shared_ptr<account::Begun>, work::Problem>(std::unexpected(problem("no browser here")));
  };
  calls.open_page = [](const std::string&) { return false; };
  return calls;
}

inline tolva_client::Address address(std::string server, std::string game) {
  return tolva_client::Address{.server = std::move(server), .org = "studio", .game = std::move(game), .key = {}};
}

}  // namespace tarnel::app::views::setup::testing
