#pragma once
// A coordination server for tests, on a loopback port: every route, answer,
// refusal and binary layout that the client reads, kept in memory, with
// faults that tests ask for (statuses, answers cut short, slow drips, a
// clearing of old content, dropped live lines).
//
// Thread-safe: requests run on threads of their own, and tests call the
// set-up, fault and inspection functions from theirs.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cas/hash32.h"
#include "cas/packframe.h"
#include "cas/types.h"
#include "json/json.h"
#include "support/tolva_server/http.h"

namespace tarnel::testing::tolva_server {

// The fixed prefix of invitation codes, shared with the client.
inline constexpr std::string_view kInvitePrefix = "inv_";

// One answer that replaces or changes the next matching request's own.
struct Fault {
  std::string method;         // empty: any
  std::string path_contains;  // empty: any
  std::optional<std::uint16_t> status;  // answer this instead, with `code`
  std::string code;
  // With `status`: this JSON body in place of the refusal made of `code`,
  // for answers that carry more than a code (a lock conflict's list).
  std::string body;
  Delivery delivery;  // how the (real or replaced) answer goes out
  int times = 1;
  int skip = 0;  // matching requests let through before the fault applies
};

struct Person {
  std::string id;
  std::string name;
  std::string email;
};

struct SessionRecord {
  std::string id;
  std::string person;
  std::string computer;
  std::uint64_t created = 0;
  std::uint64_t last_used = 0;
};

// How the server hands out device codes and answers their polls.
struct DeviceTiming {
  std::uint64_t interval = 1;     // seconds, as the device answer says
  std::uint64_t expires_in = 600;  // seconds
  // Answer "slow_down" to a poll that comes sooner than the interval after
  // the one before, as RFC 8628 asks of a server.
  bool slow_down_when_early = false;
  // Polls (counted from 1 per code) answered "slow_down" whenever they come.
  std::set<int> slow_down_polls;
};

struct TeamMember {
  std::string person;
  std::string role;  // "owner", "maker", "player"
  std::uint64_t added = 0;
};

struct Guest {
  std::string person;
  std::string game;
  std::string role;
  std::uint64_t added = 0;
};

struct Invite {
  std::string id;
  std::string code;
  std::string org;
  std::string role;
  std::optional<std::string> game;
  std::optional<std::string> email;
  std::string by;
  std::uint64_t created = 0;
  std::uint64_t expires = 0;
};

struct Team {
  std::vector<TeamMember> members;
  std::vector<Guest> guests;
  std::vector<Invite> invites;
};

struct Placed {
  cas::Hash32 pack;
  cas::packframe::Entry entry;
};

struct Object {
  std::uint8_t transform = 0;
  std::uint32_t raw_len = 0;
  Bytes stored;
};

// What a release commit says of its build, for a set-up that moves a
// channel without a client's swap.
struct ReleaseRecord {
  cas::Hash32 tree_root;
  std::uint64_t number = 0;
  std::int64_t when = 0;
  std::string title;
  Json release;  // the release record: "channel", "targets", "public"
};

struct Game {
  std::map<std::string, cas::Hash32> refs;
  std::vector<cas::LockSpec> locks;
  std::vector<Json> ships;     // recent ships, newest first
  std::map<std::string, Json> presence;  // by work
  std::map<cas::Hash32, Bytes> commits;
  std::map<cas::Hash32, Bytes> packs;
  std::map<cas::Hash32, Placed> placed;  // chunk or block id -> where
  std::set<cas::Hash32> kept_packs;      // named by an accepted swap
  std::set<cas::Hash32> cleared;         // commits and packs cleared out
  std::map<std::string, std::map<cas::Hash32, std::pair<Bytes, std::uint8_t>>> cache;
  std::map<cas::Hash32, Object> objects;
  std::uint64_t epoch = 1;
  cas::Hash32 lan_secret;
  std::string key;  // the game key handed out in links
  std::uint64_t next_lock = 1;
};

class LiveLine;

class TolvaServer {
 public:
  struct Options {
    // PEM files; when both are given the server speaks HTTPS.
    std::string cert_file;
    std::string key_file;
    std::uint16_t port = 0;
    std::string host = "127.0.0.1";  // any loopback address
    // Keep every request for seen(); benchmarks that move gigabytes do not.
    bool remember = true;
  };

  TolvaServer();
  explicit TolvaServer(Options options);
  ~TolvaServer();
  TolvaServer(const TolvaServer&) = delete;
  TolvaServer& operator=(const TolvaServer&) = delete;

  bool listening() const { return http_ && http_->port() != 0; }
  std::uint16_t port() const { return http_->port(); }
  // "http://127.0.0.1:{port}", or "https://localhost:{port}" with TLS.
  std::string base() const;
  std::string link(std::string_view org, std::string_view game) const;

  // Set-up. A person gets one session; a game its key.
  std::string add_person(const Person& person, std::string_view computer = "test");
  void make_game(std::string_view org, std::string_view game, std::string_view owner);
  std::string game_key(std::string_view org, std::string_view game);
  // A key of the game for a build machine, with the prefix such keys carry:
  // it may do what the game's key does, but its word that a person looked
  // over an agent's work counts for nothing.
  std::string machine_key(std::string_view org, std::string_view game);
  // Puts the person into the team with `role`, or gives them that role.
  void set_member(std::string_view org, std::string_view person, std::string_view role);
  // Makes the person a guest in one game of the team.
  void add_guest(std::string_view org, std::string_view game, std::string_view person,
                 std::string_view role);
  // Stores a release commit made of `record` and moves the channel's ref to
  // it, as a client's swap would; gives the commit's id. The release route
  // answers from whatever commit a channel's ref points at, however it got
  // there.
  cas::Hash32 publish_release(std::string_view org, std::string_view game, std::string_view channel,
                              ReleaseRecord record);
  void put_object(std::string_view org, std::string_view game, const cas::Hash32& id, Object object);
  // Points a ref at a commit past every check a swap makes, as a faulty or
  // hostile server would.
  void set_ref(std::string_view org, std::string_view game, const std::string& ref, const cas::Hash32& id);
  void set_device_timing(DeviceTiming timing);
  void approve_device(std::string_view user_code, std::string_view person);
  // The person said no on the page where the code was typed.
  void refuse_device(std::string_view user_code);
  // Who the browser sign-in page signs in, as if the person had clicked.
  void set_browser_person(std::string_view person);

  // Faults.
  void fail_next(Fault fault);
  // Drops the faults not yet used up.
  void clear_faults();
  // The server clears out old content: a new epoch; packs no accepted swap
  // named, and commits no ref points to, are gone.
  void clear_out(std::string_view org, std::string_view game);
  void drop_live_lines();
  void tell_live(std::string_view org, std::string_view game, const Json& event);

  // Inspection.
  std::vector<Request> seen() const;
  void forget_seen();
  // Waits until every connection made before the call has been served.
  bool wait_until_quiet(std::chrono::milliseconds limit = std::chrono::seconds(30));
  Game game(std::string_view org, std::string_view game) const;
  Team team(std::string_view org) const;
  std::size_t live_lines() const;

  Response handle(const Request& request);

 private:
  friend class LiveLine;

  std::optional<Response> fault_for(const Request& request, Delivery& delivery);
  Response route(const Request& request);
  Response game_route(const Request& request, std::string_view org, std::string_view game,
                      std::string_view rest);
  Response account_route(const Request& request);
  Response team_route(const Request& request, const std::vector<std::string>& parts,
                      const std::string& person, const Json& body);
  Response invite_route(const std::string& org, Team& team, const std::string& person, const Json& body);
  Json roster_json(const std::string& org, const Team& team, const std::string& role);
  Response login_route(const Request& request);
  Response device_poll(const std::string& device_code,
                       const std::function<Response(const std::string&, const std::string&)>& session_for);
  Response live_route(const Request& request, std::string org, std::string game);

  // Who the bearer token names: a person (session) or a game (key).
  struct Bearer {
    std::optional<std::string> person;
    std::optional<std::string> session;
    std::optional<std::string> game_of_key;  // "org/game"
    bool machine = false;                   // a build machine's key
  };
  std::optional<Bearer> bearer(const Request& request) const;
  bool is_public_release(std::string_view org, std::string_view game_name, std::string_view rest) const;
  std::optional<Response> refuse_for_game(const Request& request, std::string_view org,
                                          std::string_view game) const;
  std::string role_in(std::string_view person, std::string_view org) const;
  // The role of the bearer's person in the team, else as a guest in the
  // game; empty for a game's key and for anyone else.
  std::string role_in_game(const Request& request, std::string_view org, std::string_view game) const;

  void broadcast(const std::string& game_name, const Json& event, const LiveLine* except);
  Json state_json(const Game& game) const;

  Options options_;
  mutable std::mutex lock_;
  std::map<std::string, Person> people_;
  std::map<std::string, SessionRecord> sessions_;  // by token
  std::map<std::string, std::string> keys_;        // game key -> "org/game"
  std::set<std::string> machine_keys_;
  std::map<std::string, Team> teams_;
  std::map<std::string, Game> games_;  // "org/game"
  struct DeviceGrant {
    std::string user_code;
    std::string computer;
    std::optional<std::string> person;  // who let it in, once somebody did
    bool refused = false;
    std::uint64_t interval = 1;
    std::chrono::steady_clock::time_point expires;
    std::optional<std::chrono::steady_clock::time_point> last_poll;
    int polls = 0;
  };
  std::map<std::string, DeviceGrant> devices_;  // by device code
  DeviceTiming device_timing_;
  DeviceGrant* device_of(std::string_view user_code);
  struct CodeGrant {
    std::string challenge;
    std::string redirect;
    std::string person;
    std::string computer;
  };
  std::map<std::string, CodeGrant> codes_;
  std::string browser_person_;
  std::vector<Fault> faults_;
  std::vector<Request> seen_;
  std::vector<std::shared_ptr<LiveLine>> lines_;
  std::uint64_t counter_ = 0;
  std::unique_ptr<HttpServer> http_;
};

// Unix seconds now.
std::uint64_t now_seconds();

}  // namespace tarnel::testing::tolva_server
