/*
 * Converts the folder's state between its JSON text and a Local, and answers from a loaded Local
 * where the folder stands. Reading passes from the file through from_text and work_of, which
 * refuse a state whose required ids are missing or whose current work has no record. Writing
 * passes through to_text and work_json into one atomic replace. The last seen server state shares
 * that write path, but reads back as empty when it cannot be read. The log entry is built from the
 * Local in memory, whether or not it was saved.
 */
#include "ossel/local.h"

#include <utility>
#include <vector>

#include "json/json.h"
#include "platform/file_io.h"
#include "platform/try.h"
#include "tree/oplog.h"
#include "workspace/atomic_write.h"

namespace tarnel::ossel {
namespace {

TarnelError damaged_state() {
  return TarnelError("What Tarnel knows of this folder is damaged.")
      .hint("Join the game again in another folder. What was saved is on the server.");
}

// Absent, not a string and not valid hex all give nothing, so the caller decides what that means:
// damage for `base`, `main` and `at`, simply no id for `head`, `sent` and `shipped`.
std::optional<cas::Hash32> id_member(const Json& object, std::string_view key) {
  const Json* value = object.get(key);
  const std::string* text = value ? value->if_string() : nullptr;
  return text ? cas::Hash32::from_hex(*text) : std::nullopt;
}

// Null is not a string, so id_member reads it back as no id and the absence survives a round trip.
Json id_or_null(const std::optional<cas::Hash32>& id) {
  return id ? Json(id->to_hex()) : Json();
}

// Only `base` is required, because tip() falls back on it when there is no head. A title that is
// not a string stays empty, and an empty agent reads as none.
std::optional<Work> work_of(const Json& member) {
  auto base = id_member(member, "base");
  if (!base) return std::nullopt;
  Work work;
  work.base = *base;
  const Json* title = member.get("title");
  if (title && title->if_string()) work.title = *title->if_string();
  const Json* agent = member.get("agent");
  if (agent && agent->if_string() && !agent->if_string()->empty()) work.agent = *agent->if_string();
  work.head = id_member(member, "head");
  work.sent = id_member(member, "sent");
  work.shipped = id_member(member, "shipped");
  return work;
}

Json work_json(const Work& work) {
  return Json::obj({{"title", Json(work.title)},
                    {"agent", work.agent ? Json(*work.agent) : Json()},
                    {"head", id_or_null(work.head)},
                    {"base", Json(work.base.to_hex())},
                    {"sent", id_or_null(work.sent)},
                    {"shipped", id_or_null(work.shipped)}});
}

TarnelResult<void> write_state_file(const std::filesystem::path& path, std::string_view text,
                                    bool durable) {
  auto written = workspace::write_file_atomically(path, text, durable);
  if (!written) return std::unexpected(TarnelError::from(written.error()));
  return {};
}

}  // namespace

std::filesystem::path Local::path(const std::filesystem::path& folder, std::string_view name) {
  return folder / ".tarnel" / name;
}

TarnelResult<Local> Local::read(const std::filesystem::path& folder) {
  auto text = platform::read_file(path(folder, "state"));
  if (!text) return std::unexpected(TarnelError::from(text.error()));
  return from_text(*text);
}

TarnelResult<Local> Local::from_text(std::string_view text) {
  auto state = Json::parse(text);
  if (!state) return std::unexpected(damaged_state());
  Local local;
  const Json* works = state->get("works");
  if (const Json::Object* members = works ? works->if_object() : nullptr) {
    for (const auto& [name, member] : *members) {
      auto work = work_of(member);
      if (!work) return std::unexpected(damaged_state());
      local.works.insert_or_assign(name, std::move(*work));
    }
  }
  const Json* work = state->get("work");
  if (const std::string* name = work ? work->if_string() : nullptr) {
    // Checked after `works` is filled, since the name must be one of its keys. A null or
    // non-string `work` skips this and means no work in progress.
    if (!local.works.contains(*name)) return std::unexpected(damaged_state());
    local.work = *name;
  }
  auto main = id_member(*state, "main");
  auto at = id_member(*state, "at");
  if (!main || !at) return std::unexpected(damaged_state());
  local.main = *main;
  local.at = *at;
  return local;
}

std::string Local::to_text() const {
  Json::Object work_members;
  for (const auto& [name, each] : works) work_members.emplace_back(name, work_json(each));
  Json state = Json::obj({{"work", work ? Json(*work) : Json()},
                          {"works", Json::object(std::move(work_members))},
                          {"main", Json(main.to_hex())},
                          {"at", Json(at.to_hex())}});
  return state.pretty("\t") + "\n";
}

TarnelResult<void> Local::save(const std::filesystem::path& folder) const {
  return write_state_file(path(folder, "state"), to_text(), true);
}

// With a current work of base B and no head this gives B; once a save H is its head, it gives H. A
// current work with no record in `works` falls through to `at`.
cas::Hash32 Local::tip() const {
  if (work) {
    if (auto current = works.find(*work); current != works.end()) {
      return current->second.head.value_or(current->second.base);
    }
  }
  return at;
}

const std::pair<const std::string, Work>* Local::in_progress() const {
  if (!work) return nullptr;
  auto found = works.find(*work);
  if (found == works.end()) return nullptr;
  // Shipped with no head is finished, while shipped with a head still counts as in progress. tip()
  // makes no such exception and gives the base of a finished work that is still named.
  if (found->second.shipped && !found->second.head) return nullptr;
  // Points into `works`, so it holds only while this Local lives and the entry is not erased.
  return &*found;
}

tolva_client::State Local::read_seen(const std::filesystem::path& folder) {
  auto text = platform::read_file(path(folder, "seen"));
  if (!text) return {};
  auto parsed = Json::parse(*text);
  if (!parsed) return {};
  return tolva_client::State::from_json(*parsed);
}

TarnelResult<void> Local::write_seen(const std::filesystem::path& folder,
                                     const tolva_client::State& state) {
  return write_state_file(path(folder, "seen"), state.to_json().to_string(), false);
}

TarnelResult<void> Local::record(const std::filesystem::path& folder, std::string_view verb,
                                 const cas::Hash32& tree) const {
  std::vector<std::pair<std::string, cas::Hash32>> branches;
  for (const auto& [name, each] : works) {
    // A work without a save has no head to name, so the log entry leaves it out.
    if (each.head) branches.emplace_back(name, *each.head);
  }
  // Later pairs of one name win, so a work named "main" never hides main.
  branches.emplace_back("main", main);
  auto log = TARNEL_TRY(tree::oplog::OpLog::open(path(folder, "log")));
  TARNEL_TRY(log.record(verb, tree::oplog::View::make(tree, std::move(branches))));
  return {};
}

}  // namespace tarnel::ossel
