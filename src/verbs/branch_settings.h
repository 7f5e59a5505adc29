#pragma once
// What the system remembers about a piece of work beyond its commits, kept
// in the repository's own git settings under the branch's section, so that
// it travels with the repository and stays out of the game folder:
//
//   branch.<work>.description     the work's title
//   branch.<work>.tarnel-agent    the agent that works on it
//   branch.<work>.tarnel-shipped  HEAD's commit when the work last shipped
//   branch.<work>.tarnel-resumed  HEAD's commit when it was picked up again
//
// The writes never fail on git's answer (unsetting a key that is not there
// is no fault); only a git that cannot run is an error.

#include <string>
#include <string_view>

#include "context/context.h"

namespace tarnel::verbs {

// The work's description, else its name in words ("ana/cookie-jar" gives
// "Cookie jar").
TarnelResult<std::string> work_title(context::Context& context, std::string_view work);

// Remembers the agent that drives this operation as the work's maker; does
// nothing when a person drives it.
TarnelResult<void> mark_agent(context::Context& context, std::string_view work);
// Forgets the work's agent.
TarnelResult<void> unmark_agent(context::Context& context, std::string_view work);
// Sets the work's title.
TarnelResult<void> set_title(context::Context& context, std::string_view work, std::string_view title);

// Removes the shipped mark and records HEAD as the point where the work was
// picked up again.
TarnelResult<void> mark_resumed(context::Context& context, std::string_view work);
// Records HEAD as the point where the work shipped.
TarnelResult<void> mark_shipped(context::Context& context, std::string_view work);
// Records `commit` as the point where the work shipped: a ship's own commit
// on main, which the folder's HEAD may not have reached.
TarnelResult<void> mark_shipped_at(context::Context& context, std::string_view work, std::string_view commit);

// Whether everything the folder's HEAD holds of the work is already in main
// (the shipped mark that counts): false while the work stands where it was
// picked up again, or when HEAD is a commit of main's own line.
TarnelResult<bool> work_all_shipped(context::Context& context, std::string_view work);
// The same, with whether main exists and HEAD's commit as the caller has
// just read them.
TarnelResult<bool> work_all_shipped(context::Context& context, std::string_view work, bool main_exists,
                                    const std::string& head);

}  // namespace tarnel::verbs
