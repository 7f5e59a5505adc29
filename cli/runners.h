#pragma once
// The commands that are wired to their operations. Each is a thin call:
// it turns the parsed arguments into the operation's, runs it with a
// command-line context, and reports its error.

#include "cli/command.h"

namespace tarnel::cli {

Exit run_pin(const Invocation& call, Terminal& terminal);
Exit run_history(const Invocation& call, Terminal& terminal);
Exit run_compare(const Invocation& call, Terminal& terminal);
Exit run_read(const Invocation& call, Terminal& terminal);
Exit run_bring_back(const Invocation& call, Terminal& terminal);
Exit run_save(const Invocation& call, Terminal& terminal);
Exit run_catch_up(const Invocation& call, Terminal& terminal);
Exit run_start(const Invocation& call, Terminal& terminal);
Exit run_ship(const Invocation& call, Terminal& terminal);
Exit run_who(const Invocation& call, Terminal& terminal);
Exit run_undo(const Invocation& call, Terminal& terminal);
Exit run_lock(const Invocation& call, Terminal& terminal);
Exit run_unlock(const Invocation& call, Terminal& terminal);
Exit run_team(const Invocation& call, Terminal& terminal);
Exit run_join(const Invocation& call, Terminal& terminal);
Exit run_fill_in(const Invocation& call, Terminal& terminal);
Exit run_migrate_ossel(const Invocation& call, Terminal& terminal);
Exit run_invite(const Invocation& call, Terminal& terminal);
Exit run_login(const Invocation& call, Terminal& terminal);
Exit run_logout(const Invocation& call, Terminal& terminal);
Exit run_whoami(const Invocation& call, Terminal& terminal);
Exit run_mcp(const Invocation& call, Terminal& terminal);
Exit run_bridge(const Invocation& call, Terminal& terminal);
Exit run_play(const Invocation& call, Terminal& terminal);
Exit run_ddc(const Invocation& call, Terminal& terminal);

}  // namespace tarnel::cli
