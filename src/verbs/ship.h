#pragma once
// Shipping a piece of work to main on a game kept in git. A ship saves what
// is unsaved, brings main into the work, runs the project's checks on
// exactly what will ship, and then either moves main itself (one new
// commit on main, whose first parent is main as fetched and whose second
// is the work, pushed without force so that the remote takes it only when
// main has not moved meanwhile) or opens a pull request for teams whose
// main only a merged pull request may change.
//
// Main moves in exactly one push, so whatever fails before it leaves main
// as it was; most refusals after the first save back the work up first so
// that its saves are safe on the remote. Work an agent made waits for a
// person's look.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "text/text.h"

namespace tarnel::verbs {

struct ShipArgs {
  // Its first line titles the ship, further paragraphs describe it, and a
  // last paragraph of trailer lines goes into the ship commit. On main, a
  // non-blank message also names the piece of work started first.
  std::string message;
  std::string notes;       // more description and trailer lines; no title
  bool pr = false;         // through a pull request, whatever the project says
  bool unchecked = false;  // go on when checks cannot run for want of a tool
  bool looked = false;     // a person has looked over agent-made work
};

struct ShipOutcome {
  std::string work{};
  std::vector<std::string> files{};  // what the ship changed on main
  std::optional<std::string> commit{};
  std::optional<std::string> title{};
  std::optional<std::string> pull_request{};  // its address
  bool shipped = false;                     // main moved
  // The work's remote branch held saves this ship did not include, so it
  // was kept, and the work's locks with it.
  bool more_elsewhere = false;

  friend bool operator==(const ShipOutcome&, const ShipOutcome&) = default;
};

// A hosted game's folder (the context carries an Ossel handle) ships
// through the hosted backend instead.
TarnelResult<ShipOutcome> ship(context::Context& context, const ShipArgs& args);

// The message's subject, its body with the notes' body after it, and its
// trailer lines followed by the notes' own that it lacks.
text::Message message_parts(const ShipArgs& args);

// The ship commit's message: the title; the description; the caller's own
// trailer lines, then the system's (Tarnel-Agent for agent-made work and
// Tarnel-Branch), which are always written afresh.
TarnelResult<std::string> ship_message(context::Context& context, std::string_view work, std::string_view title,
                                       const text::Message& parts, std::string_view range,
                                       const std::optional<std::string>& agent);

// The body followed by one "- " line per distinct save subject of the
// range, oldest first, at most 20, leaving out the title and the tidying
// commits.
TarnelResult<std::string> ship_description(context::Context& context, std::string_view title, std::string_view body,
                                           std::string_view range);

}  // namespace tarnel::verbs
