#pragma once
// The code files of a new version from those the gutter's last projection
// kept: only the paths whose entries differ between the two versions' trees
// are looked at, and only new content is read and written as a blob.

#include <set>
#include <string>
#include <vector>

#include "cas/hash32.h"
#include "error/error.h"
#include "git_bridge/kept.h"

namespace tarnel::ossel {
class Ossel;
}

namespace tarnel::git_bridge {

struct PatchedFiles {
  std::vector<CodeFile> files;  // in path order
  // Every folder holding a code file that came, went or changed: "" for the
  // root, else its path and "/".
  std::set<std::string> changed_folders;
  std::vector<std::string> left_out;  // is_left_out, in path order
};

// The code files of the version whose tree is `root`. A version whose
// files are in clash is not patched: its entries take a side from the
// version's records, which the trees' differences do not show.
TarnelResult<PatchedFiles> patch_code_files(ossel::Ossel& handle, const Layout& layout, const Kept& kept,
                                            const cas::Hash32& root);

}  // namespace tarnel::git_bridge
