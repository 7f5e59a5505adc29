/*
 * Decides which checks of a ship may be skipped and records those that passed. look builds a pass
 * for each check that can have a key, searches the folder and then the server for a matching
 * record, and drops found passes that a later running check overrules. known reads what look
 * found, while keep encodes the passes look prepared, so forgetting the found ones does not stop
 * new ones from being recorded. Failures on the way give an empty answer, and the check then runs.
 */
#include "ddc/checks/passes.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "ddc/ledger.h"
#include "project/tools.h"
#include "text/text.h"
#include "tolva_client/members.h"
#include "tree/memory_block_store.h"
#include "tree/prolly_tree.h"
#include "workspace/atomic_write.h"
#include "workspace/store/store.h"

namespace tarnel::ddc::checks {
namespace {

namespace fs = std::filesystem;

constexpr auto kServerWait = std::chrono::seconds(3);

std::uint64_t seconds_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 counts as 0 instead of turning into a huge unsigned time.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// The first `most` characters (not bytes) of a UTF-8 text.
std::string first_characters(std::string_view text, std::size_t most) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < most; ++count) {
    // Steps over a lead byte, then over its continuation bytes (10xxxxxx), so the cut never splits
    // a character: with most 1, a two-byte letter followed by "a" keeps both of its bytes.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

fs::path file_of(const fs::path& folder, const cas::Hash32& key) {
  const std::string hex = key.to_hex();
  // The first two hex digits name a subfolder, which spreads the files over at most 256 of them: a
  // key starting ab12 lies in ab under a name starting 12.
  return folder / hex.substr(0, 2) / hex.substr(2);
}

std::optional<Pass> read_pass(const fs::path& folder, const cas::Hash32& key) {
  std::ifstream in(file_of(folder, key), std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  char buffer[4096];
  // The last block is usually short, which makes read fail although it delivered bytes; gcount
  // keeps those from being lost.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    if (bytes.size() > kMostPassLen) return std::nullopt;
  }
  return Pass::decode(key, bytes);
}

// Failures are swallowed: the pass is then not kept here, and a later look must find it elsewhere
// or run the check.
void write_pass(const fs::path& folder, const cas::Hash32& key, std::span<const std::uint8_t> bytes) {
  const fs::path target = file_of(folder, key);
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return;
  (void)workspace::write_file_atomically(target, bytes, false);
}

// Runs `work` on a thread of its own and waits for it at most `limit`; the
// thread may run on, and its answer is then dropped.
template <typename T>
std::optional<T> within(std::chrono::steady_clock::duration limit, std::function<std::optional<T>()> work) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable filled;
    bool done = false;
    std::optional<T> answer;
  };
  // Shared by the thread and the waiter, because either may finish last. For the same reason work
  // must own all it uses and capture nothing of the caller's by reference. It must not throw
  // either, since an exception that leaves a thread ends the program.
  auto slot = std::make_shared<Slot>();
  try {
    std::thread([slot, work = std::move(work)] {
      std::optional<T> answer = work();
      std::lock_guard lock(slot->mutex);
      slot->answer = std::move(answer);
      slot->done = true;
      slot->filled.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(slot->mutex);
  // Testing done covers both a wake-up without cause and an answer that came before the wait
  // began.
  if (!slot->filled.wait_for(lock, limit, [&] { return slot->done; })) return std::nullopt;
  return std::move(slot->answer);
}

// A name as the words show it: without control characters, on one line.
std::string shown(std::string_view name) {
  std::string out = tolva_client::plain(name);
  std::ranges::replace(out, '\t', ' ');
  std::ranges::replace(out, '\n', ' ');
  return out;
}

}  // namespace

std::optional<fs::path> folder(const std::optional<tolva_client::Address>& game) {
  auto home = workspace::store::tarnel_home();
  if (!home) return std::nullopt;
  const std::string id = game ? game_id(game->server, game->org, game->game) : std::string(kNoGame);
  return *home / "checks" / id;
}

bool under(std::string_view path, std::string_view folder) {
  while (folder.ends_with('/')) folder.remove_suffix(1);
  if (path == folder) return true;
  // The slash test keeps neighbours apart: "src/a" is under "src", "src2/a" is not.
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::vector<std::string> read_by(Entries entries, const std::vector<std::string>& inputs) {
  std::vector<std::string> paths;
  for (const auto& [path, value] : entries) {
    if (inputs.empty() || std::ranges::any_of(inputs, [&](const std::string& input) { return under(path, input); })) {
      paths.push_back(path);
    }
  }
  return paths;
}

std::optional<cas::Hash32> input_root(Entries entries, const std::vector<std::string>& inputs) {
  if (inputs.empty()) return std::nullopt;
  for (const std::string& input : inputs) {
    // An input that matches nothing would add nothing to the root, so a misspelt one would go
    // unnoticed while the files it was meant to cover change. Without a root the check runs.
    if (std::ranges::none_of(entries, [&](const auto& entry) { return under(entry.first, input); })) {
      return std::nullopt;
    }
  }
  std::vector<tree::Entry> kept;
  for (const auto& [path, value] : entries) {
    // Goes by entry, not by input, so a path covered by two overlapping inputs is kept once.
    if (std::ranges::none_of(inputs, [&](const std::string& input) { return under(path, input); })) continue;
    kept.push_back(tree::Entry{tree::Bytes(path.begin(), path.end()), value.encode()});
  }
  // Gives build the same list whatever order the entries came in.
  std::ranges::sort(kept, [](const tree::Entry& a, const tree::Entry& b) {
    return tree::compare_bytes(a.key, b.key) < 0;
  });
  // The blocks live only for this call; the root is all that is wanted of the tree.
  tree::MemoryBlockStore store;
  auto root = tree::ProllyTree(store, tree::kTreeLayout).build(kept);
  if (!root) return std::nullopt;
  return *root;
}

Passes Passes::look(std::optional<fs::path> folder, std::shared_ptr<const tolva_client::Tolva> client,
                    const std::vector<project::Check>& checks, const Asker& asker, const InputRootOf& root_of) {
  Passes passes;
  passes.folder_ = std::move(folder);
  passes.client_ = std::move(client);
  const std::uint64_t now = seconds_now();
  for (std::size_t index = 0; index < checks.size(); ++index) {
    const project::Check& check = checks[index];
    // A check passed over here or below gets no entry in wanted_, so it has no key, is never found
    // on record and is ignored by keep.
    if (check.inspection || check.run.empty() || !check.cache || check.run.size() > kMostCommand) continue;
    std::string tool_version;
    if (check.tool) {
      auto version = project::tool_version(*check.tool);
      // Without a version, runs of two different tools could not be told apart, so there is no
      // key.
      if (!version) continue;
      // Only the first line counts; without a line break find gives npos and the whole text is
      // taken. A text still too long is skipped below and not cut, as a cut could give two
      // versions the same key.
      tool_version = version->substr(0, version->find('\n'));
      if (tool_version.size() > kMostToolVersion) continue;
    }
    auto root = root_of(check.inputs);
    if (!root) continue;
    Pass pass;
    pass.version = TARNEL_VERSION;
    pass.platform = this_platform();
    pass.command = check.run;
    pass.tool_version = std::move(tool_version);
    // Characters of at most 4 bytes make a name at most 512 bytes. With 8192 for the command, 512
    // for the tool version and 92 for fixed fields, lengths and checksum, that is 9820 of the
    // 16384 bytes decode accepts, before version and platform.
    pass.person = first_characters(asker.person, kMostName);
    if (asker.agent) pass.agent = first_characters(*asker.agent, kMostName);
    pass.root = *root;
    pass.time = now;
    pass.machine = asker.machine && !asker.agent;
    passes.wanted_.emplace(index, std::move(pass));
  }

  std::set<cas::Hash32> person_keys;
  std::vector<cas::Hash32> candidates;
  for (const auto& [index, pass] : passes.wanted_) {
    person_keys.insert(pass.person_key());
    // Every asker may use a person's pass, and an agent or a build machine also one of its own
    // kind. For a person both keys are equal, so one candidate is enough.
    candidates.push_back(pass.person_key());
    if (pass.key() != pass.person_key()) candidates.push_back(pass.key());
  }
  std::map<cas::Hash32, Pass> on_record;
  if (passes.folder_) {
    for (const cas::Hash32& key : candidates) {
      if (auto pass = read_pass(*passes.folder_, key)) on_record.emplace(key, std::move(*pass));
    }
  }
  std::vector<cas::Hash32> missing;
  for (const cas::Hash32& key : candidates) {
    if (!on_record.contains(key)) missing.push_back(key);
  }
  // Two checks with the same command, tool version and inputs share a key; sorting brings such
  // repeats together so that unique can drop them.
  std::ranges::sort(missing);
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  if (!missing.empty() && passes.client_) {
    using Answer = std::map<cas::Hash32, std::pair<platform::Bytes, tolva_client::By>>;
    // client and missing are captured by value because the request may still be running after look
    // has returned.
    auto answer = within<Answer>(kServerWait, [client = passes.client_, missing]() -> std::optional<Answer> {
      auto got = client->cached_by(true, missing);
      if (!got) return std::nullopt;
      return std::move(*got);
    });
    for (const auto& [key, kept] : answer.value_or(Answer{})) {
      const auto& [bytes, by] = kept;
      // A person's key satisfies every kind of asker, so a pass under it must be marked One, or
      // Two when a build machine asks. Under the other keys the mark does not matter.
      const bool trusted = by == tolva_client::By::One || !person_keys.contains(key) ||
                           (by == tolva_client::By::Two && asker.machine);
      if (!trusted) continue;
      auto pass = Pass::decode(key, bytes);
      if (!pass) continue;
      // Stored only after decode has accepted it, so that the next look finds it without the
      // server.
      if (passes.folder_) write_pass(*passes.folder_, key, bytes);
      on_record.emplace(key, std::move(*pass));
    }
  }
  for (const auto& [index, pass] : passes.wanted_) {
    auto found = on_record.find(pass.person_key());
    if (found == on_record.end()) found = on_record.find(pass.key());
    if (found != on_record.end()) passes.found_.emplace(index, found->second);
  }
  // A check that has to run makes every check before it run too.
  for (std::size_t index = checks.size(); index-- > 0;) {
    const project::Check& check = checks[index];
    if (check.inspection || check.run.empty() || passes.found_.contains(index)) continue;
    // A check whose tool is not available does not count as one that has to run, so it leaves the
    // found passes alone.
    if (check.tool && !project::tool_available(*check.tool)) continue;
    std::erase_if(passes.found_, [&](const auto& entry) { return entry.first <= index; });
    break;
  }
  return passes;
}

std::optional<std::string> Passes::known(std::size_t index) const {
  auto found = found_.find(index);
  if (found == found_.end()) return std::nullopt;
  const Pass& pass = found->second;
  const std::string person = shown(pass.person);
  const std::string ago = text::ago(static_cast<std::int64_t>(pass.time));
  if (pass.agent) return "Already passed on this: " + shown(*pass.agent) + " for " + person + ", " + ago + ".";
  if (pass.machine) return "Already passed on this: " + person + ", a build machine, " + ago + ".";
  return "Already passed on this: " + person + ", " + ago + ".";
}

// Takes the indices of checks that passed. The folder is written before the server is asked, so a
// slow server cannot cost the local record. The time in each pass is that of look, not of this
// call.
void Passes::keep(std::span<const std::size_t> indices) && {
  std::vector<std::pair<cas::Hash32, std::vector<std::uint8_t>>> made;
  for (std::size_t index : indices) {
    auto wanted = wanted_.find(index);
    if (wanted == wanted_.end()) continue;
    made.emplace_back(wanted->second.key(), wanted->second.encode());
    if (folder_) write_pass(*folder_, made.back().first, made.back().second);
  }
  if (made.empty() || !client_) return;
  (void)within<bool>(kServerWait, [client = client_, made = std::move(made)]() -> std::optional<bool> {
    // One wait covers all the uploads together, and the first refusal ends them.
    for (const auto& [key, bytes] : made) {
      if (!client->keep_cached(true, key, bytes)) return false;
    }
    return true;
  });
}

}  // namespace tarnel::ddc::checks
