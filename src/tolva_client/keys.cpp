/*
 * Keeps credentials on disk and picks the one to send for a game. Loading turns the file's text
 * into maps by way of load_from and from_text, which mark unreadable content as damaged instead of
 * failing. Both save and update make the folder, take the lock, then go through save_to, which
 * moves a damaged file aside before the new one is written. Lookups work on the loaded maps,
 * except that key also consults the environment.
 */
#include "tolva_client/keys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "json/json.h"
#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "platform/try.h"
#include "sha256/sha256.h"
#include "text/text.h"
#include "tools/tools.h"
#include "tolva_client/io_fault.h"

namespace tarnel::tolva_client {
namespace {

std::atomic<std::uint64_t> g_temp_counter{0};

// ".tolva.{pid}.{counter}.{random hex}.tmp" beside the file, so that no two
// writers pick the same name.
std::filesystem::path temp_name_beside(const std::filesystem::path& target) {
  // Without randomness the process id and the counter still tell apart names made by processes
  // running on this computer.
  std::array<std::uint8_t, 8> random{};
  (void)sha256::fill_random(random);
  std::string hex;
  for (std::uint8_t b : random) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return target.parent_path() / (".tolva." + std::to_string(::getpid()) + "." +
                                 std::to_string(g_temp_counter.fetch_add(1)) + "." + hex + ".tmp");
}

std::int64_t now_nanos() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return nanos > 0 ? nanos : 0;
}

std::map<std::string, std::string> string_members(const Json& value, std::string_view key) {
  std::map<std::string, std::string> out;
  const Json* member = value.get(key);
  if (member == nullptr || !member->if_object()) return out;
  for (const auto& [name, text] : *member->if_object()) {
    if (const std::string* s = text.if_string()) out[name] = *s;
  }
  return out;
}

std::string string_or_empty(const Json* object, std::string_view key) {
  const Json* value = object ? object->get(key) : nullptr;
  return value && value->if_string() ? *value->if_string() : std::string();
}

Json object_of(const std::map<std::string, std::string>& map) {
  Json::Object members;
  for (const auto& [name, value] : map) members.emplace_back(name, Json(value));
  return Json::object(std::move(members));
}

std::filesystem::path lock_path(const std::filesystem::path& file) {
  // A separate file, because saving replaces tolva.json itself: a lock held on the old file would
  // not stop a writer that opens the new one.
  return file.parent_path() / "tolva.json.lock";
}

Keys load_from(const std::filesystem::path& file) {
  auto text = platform::read_file(file);
  if (text && text::is_utf8(*text)) return Keys::from_text(*text);
  Keys keys;
  struct stat info {};
  // Only a file that exists but cannot be read as UTF-8 is damaged here; a missing one is a normal
  // first start with empty keys.
  keys.damaged = ::stat(file.c_str(), &info) == 0;
  return keys;
}

std::expected<void, std::error_code> save_to(const Keys& keys, const std::filesystem::path& file) {
  // The damaged file must be out of the way before writing, or its content would be overwritten;
  // if the rename fails, nothing is written. The access check skips the rename when the file has
  // since disappeared.
  if (keys.damaged && ::access(file.c_str(), F_OK) == 0) {
    auto aside = file.parent_path() / ("tolva.json.damaged-" + std::to_string(now_nanos()));
    if (::rename(file.c_str(), aside.c_str()) != 0) return std::unexpected(platform::last_error());
  }
  return platform::write_replacing(file, keys.to_text(), temp_name_beside, {.sync = true, .sync_folder = false, .mode = 0600});
}

std::expected<std::filesystem::path, std::error_code> folder_made() {
  auto file = Keys::path();
  if (!file) {
    return std::unexpected(make_error_code(IoFault::NoHomeFolder));
  }
  std::error_code error;
  std::filesystem::create_directories(file->parent_path(), error);
  if (error) return std::unexpected(error);
  return *file;
}

}  // namespace

bool is_usable_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second.
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

bool is_machine_key(std::string_view key) {
  return key.size() >= kMachineKeyPrefix.size() && key.starts_with(kMachineKeyPrefix);
}

bool is_usable_credential(std::string_view text) {
  if (!is_usable_token(text)) return false;
  // "inv_" itself is refused, while "inv" passes, being too short to hold the prefix.
  return !(text.size() > 3 && text.starts_with(kInvitationPrefix));
}

std::optional<std::filesystem::path> Keys::path() {
  auto home = tools::home();
  if (!home) return std::nullopt;
  return *home / "tolva.json";
}

Keys Keys::from_text(std::string_view text) {
  auto parsed = Json::parse(text);
  Keys keys;
  if (!parsed || !parsed->if_object()) {
    keys.damaged = true;
    return keys;
  }
  const Json* me = parsed->get("me");
  // A "me" of another type reads as absent and leaves id, name and email empty without marking the
  // file damaged.
  if (me && !me->if_object()) me = nullptr;
  keys.id = string_or_empty(me, "id");
  keys.name = string_or_empty(me, "name");
  keys.email = string_or_empty(me, "email");
  keys.keys = string_members(*parsed, "keys");
  keys.sessions = string_members(*parsed, "sessions");
  return keys;
}

std::string Keys::to_text() const {
  Json me = Json::object();
  if (!id.empty()) me.set("id", Json(id));
  me.set("name", Json(name));
  me.set("email", Json(email));
  Json file = Json::obj({{"me", std::move(me)}, {"keys", object_of(keys)}});
  if (!sessions.empty()) file.set("sessions", object_of(sessions));
  return file.pretty("\t") + "\n";
}

Keys Keys::load() {
  auto file = path();
  if (!file) return Keys();
  return load_from(*file);
}

// Writes this whole object, so whatever another process saved since it was loaded is overwritten;
// use update for a change to existing keys.
std::expected<void, std::error_code> Keys::save() {
  auto file = TARNEL_TRY(folder_made());
  auto held = TARNEL_TRY(platform::FileLock::take(lock_path(file), platform::LockMode::Exclusive));
  TARNEL_TRY(save_to(*this, file));
  // Cleared once the good file is in place, or the next save of this object would set that file
  // aside.
  damaged = false;
  return {};
}

std::expected<Keys, std::error_code> Keys::update(const std::function<void(Keys&)>& change) {
  auto file = TARNEL_TRY(folder_made());
  auto held = TARNEL_TRY(platform::FileLock::take(lock_path(file), platform::LockMode::Exclusive));
  // Loaded only after the lock is held, so that the change works on what the last writer left.
  Keys keys = load_from(file);
  change(keys);
  TARNEL_TRY(save_to(keys, file));
  keys.damaged = false;
  return keys;
}

std::optional<std::string> Keys::key(const Address& address) const {
  if (const char* link = std::getenv("TARNEL_TOLVA_LINK"); link && text::is_utf8(link)) {
    auto given = Address::parse(link);
    // A link for another game or server, or one without a usable key, is passed over and the
    // search goes on with the session.
    if (given && given->server == address.server && given->org == address.org &&
        given->game == address.game && given->key && is_usable_credential(*given->key)) {
      return given->key;
    }
  }
  if (auto session = session_at(address.server)) return session;
  auto kept = kept_key(address);
  if (kept && is_usable_credential(*kept)) return kept;
  return std::nullopt;
}

std::optional<std::string> Keys::kept_key(const Address& address) const {
  auto found = keys.find(address.to_string());
  if (found == keys.end()) return std::nullopt;
  return found->second;
}

void Keys::set_key(const Address& address, std::string key) { keys[address.to_string()] = std::move(key); }

bool Keys::forget_key(const Address& address) { return keys.erase(address.to_string()) > 0; }

std::optional<std::string> Keys::session_at(std::string_view server) const {
  auto found = sessions.find(std::string(server));
  // An unusable token counts as no session, which lets key fall back to the kept key.
  if (found == sessions.end() || !is_usable_token(found->second)) return std::nullopt;
  return found->second;
}

void Keys::set_session_at(std::string_view server, std::string token) {
  sessions[std::string(server)] = std::move(token);
}

bool Keys::end_session_at(std::string_view server) { return sessions.erase(std::string(server)) > 0; }

}  // namespace tarnel::tolva_client
