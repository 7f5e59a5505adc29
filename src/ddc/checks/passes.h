#pragma once
// Passes: the kept passes of a game's checks for one ship. `look` finds, for
// each check that may be skipped, a pass on record for exactly the same
// inputs (on this computer first, then on the game's server, waiting for it
// at most 3 s); `known` words a found pass; `keep` records the checks that
// passed. Nothing here fails a ship: whatever cannot be read, reached or
// written only means that more checks run.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cas/hash32.h"
#include "ddc/checks/pass.h"
#include "project/describe.h"
#include "tolva_client/address.h"
#include "tolva_client/tolva.h"
#include "tree/conflict.h"

namespace tarnel::ddc::checks {

using Entries = std::span<const std::pair<std::string, tree::conflict::EntryValue>>;

// The folder of the game's kept passes in the per-user home folder; none
// without a home folder.
std::optional<std::filesystem::path> folder(const std::optional<tolva_client::Address>& game);
// Whether `path` is `folder` (trailing slashes aside) or lies inside it.
bool under(std::string_view path, std::string_view folder);
// The root of a tree of the entries under the inputs; none without inputs,
// or when an input covers nothing of the version.
std::optional<cas::Hash32> input_root(Entries entries, const std::vector<std::string>& inputs);
// The paths of the entries under any of the inputs (all without inputs).
std::vector<std::string> read_by(Entries entries, const std::vector<std::string>& inputs);

// Who asks: the person, an agent working for them, or a build machine.
struct Asker {
  std::string person;
  std::optional<std::string> agent;
  bool machine = false;
};

using InputRootOf = std::function<std::optional<cas::Hash32>(const std::vector<std::string>&)>;

class Passes {
 public:
  static Passes look(std::optional<std::filesystem::path> folder, std::shared_ptr<const tolva_client::Tolva> client,
                     const std::vector<project::Check>& checks, const Asker& asker, const InputRootOf& input_root);

  // The words that say the check at `index` already passed, if it did.
  std::optional<std::string> known(std::size_t index) const;
  // Whether a pass could be recorded for the check at `index`.
  bool has_key(std::size_t index) const { return wanted_.contains(index); }
  // Every check runs, as when fresh checks are asked for.
  void forget_found() { found_.clear(); }
  void keep(std::span<const std::size_t> indices) &&;

 private:
  std::optional<std::filesystem::path> folder_;
  std::map<std::size_t, Pass> wanted_;
  std::map<std::size_t, Pass> found_;
  std::shared_ptr<const tolva_client::Tolva> client_;
};

}  // namespace tarnel::ddc::checks
