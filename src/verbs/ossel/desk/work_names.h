#pragma once
// Names and titles of pieces of work. A new work is named
// "{handle}/{slug}", from the signer's handle and the slug of the title
// given; a text that already has a work name's form and names a work this
// folder or the server knows is taken as that name.

#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::desk {

struct NewWorkName {
  std::string name;
  std::string title;
  // For a new name only: the first work on the server, in name order, of
  // the same slug under another handle: a teammate's work of that title.
  std::optional<std::string> teammates;
  // The name is a work of this folder or a branch on the server already.
  bool known = false;
  friend bool operator==(const NewWorkName&, const NewWorkName&) = default;
};

// The name for the text given as a work's title, under `handle`; "That
// name has no letters or numbers in it. ..." for a text with neither.
TarnelResult<NewWorkName> name_new_work(Desk& desk, std::string_view text, std::string_view handle);

// The title of the server's copy of the work when its commit reads and has
// one; else the name made into words.
std::string title_of_work(Desk& desk, std::string_view name);

}  // namespace tarnel::verbs::ossel::desk
