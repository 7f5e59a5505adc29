#pragma once
// Files of the folder that no file of a game can have the name of, such as
// one with a backslash that came along from git: they are never saved, and
// the person is told which they are and how to bring them in.

#include <set>
#include <string>

namespace tarnel::verbs::ossel::desk {

// The line that names them and says how to rename them; empty for none.
std::string unnamable_line(const std::set<std::string>& paths);

}  // namespace tarnel::verbs::ossel::desk
