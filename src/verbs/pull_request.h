#pragma once
// Shipping through a pull request, for teams whose main on GitHub only a
// merged pull request may change: the work's branch is pushed and a pull
// request opened for it with the GitHub command-line tool (gh), or the one
// already open is reported. Main is not touched; the work goes on, with its
// marks and locks, until the pull request is merged.
//
// gh runs as a program of its own, never through a shell, and every value
// that came from outside (a branch, a title, a body) reaches it either
// joined to its option with "=" or after "--", so none is ever read as an
// option.

#include <string>
#include <string_view>

#include "context/context.h"
#include "error/error.h"
#include "text/text.h"
#include "verbs/ship.h"

namespace tarnel::verbs {

struct PullRequest {
  std::string address;
  bool opened = false;  // false: one was open already
};

// The address of the open pull request of `work`, else of one opened now
// against main.
TarnelResult<PullRequest> open_pull_request(context::Context& context, std::string_view work, std::string_view title,
                                            std::string_view body);

// The last step of a ship that goes through a pull request, once the work
// holds main and passed its checks; `range` is main..the work's head.
TarnelResult<ShipOutcome> ship_by_pull_request(context::Context& context, std::string_view work,
                                               std::string_view title, const text::Message& parts,
                                               std::string_view range);

}  // namespace tarnel::verbs
