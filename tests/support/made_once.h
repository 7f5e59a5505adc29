#pragma once
// Folders that a fixture makes the same way for every test, such as a seeded
// repository and its remote: the first test of a test program makes them
// with real git runs and keeps a copy beside the program, the others (each
// in a process of its own under ctest) copy that. Every test still starts
// from folders of its own, identical to what making them gives.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarnel::testing {

// Makes `folders` (relative to `root`) by running `make` the first time and
// by copying them afterwards; `what` names them among the program's others.
// `rooted` are the files, relative to `root`, that name `root` itself (a
// remote's address in a repository's config): a copy names the new root
// there. A test whose environment differs from the first one's, other
// than in the root's own name, that runs a rebuilt program, or that put a
// program of its own on PATH (a fake git sees every run) makes them anew,
// as does any test when copying failed or `root` holds one of them already.
// Gives whether the folders were copied.
bool make_once(const std::string& what, const std::filesystem::path& root,
               const std::vector<std::filesystem::path>& folders,
               const std::vector<std::filesystem::path>& rooted, const std::function<void()>& make);

// The same, with what is made kept in `kept_in` rather than beside the
// test program.
bool make_once_in(const std::filesystem::path& kept_in, const std::string& what,
                  const std::filesystem::path& root,
                  const std::vector<std::filesystem::path>& folders,
                  const std::vector<std::filesystem::path>& rooted,
                  const std::function<void()>& make);

}  // namespace tarnel::testing
