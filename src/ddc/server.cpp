#include "ddc/server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "ddc/cache.h"
#include "ddc/http/serve.h"
#include "ddc/lan/offering.h"
#include "ddc/lan/refreshing.h"
#include "ddc/lan/secret.h"
#include "ddc/ledger.h"
#include "ddc/listener.h"
#include "ddc/options.h"
#include "ddc/routes.h"
#include "ddc/serving_pool.h"
#include "ddc/unity_cache.h"
#include "ossel/find.h"
#include "ossel/ossel.h"
#include "platform/memory.h"
#include "platform/tcp.h"
#include "text/text.h"
#include "workspace/store/store.h"

namespace tarnel::ddc {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::milliseconds(50);
constexpr auto kInFlightWait = std::chrono::seconds(2);
constexpr auto kSendWhenUp = std::chrono::seconds(30);
constexpr auto kSendWhenAway = std::chrono::seconds(2);
// The asking workers look at the stop flag at least every half second.
constexpr auto kWorkersEnd = std::chrono::milliseconds(1000);
constexpr std::string_view kStaysHere = "stays on this computer.";
// The threads that serve the editors' HTTP connections between waits: two
// thirds of the cores, and while the load stays below the cores, new
// connections go to the threads of a third of them. Each takes every
// connection of its set that is ready from one wait, and fewer threads find
// more ready at once, sparing wake-ups of their own and of the editors'. A
// wake-up costs more than a small answer: on a quiet computer a third of the
// cores answer more requests a second than two thirds, and spend less on
// each; on a busy one, too few leave connections waiting behind a thread
// that waits for a core.
std::size_t pool_threads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency() * 2 / 3, 4, 16); }

ServingPool::Narrowing pool_when_quiet() {
  const unsigned cores = std::thread::hardware_concurrency();
  return {std::clamp<std::size_t>(cores / 3, 4, 16), static_cast<double>(cores)};
}

// Which game the folder is, and what the sharing line says of it.
struct Game {
  std::optional<tolva_client::Address> address;
  std::shared_ptr<const tolva_client::Tolva> client;
  std::string sharing;
};

Game find_game(const std::filesystem::path& folder) {
  Game game;
  auto found = ossel::find(folder);
  if (!found) {
    game.sharing = "This folder is not a game on Tarnel Ossel, so what is kept " + std::string(kStaysHere);
    return game;
  }
  auto opened = ossel::Ossel::open(*found);
  if (!opened) {
    game.sharing = opened.error().message() + " What is kept " + std::string(kStaysHere);
    return game;
  }
  game.address = opened->game();
  auto client = opened->tolva();
  if (!client) {
    game.sharing = client.error().message() + " What is kept " + std::string(kStaysHere);
    return game;
  }
  game.client = *client;
  game.sharing = "Shared with everyone in " + game.address->to_string() + ".";
  return game;
}

TarnelResult<platform::TcpListener> bind_local(std::uint16_t port, std::string_view option) {
  auto bound = platform::TcpListener::bind("127.0.0.1", port);
  if (bound) return std::move(*bound);
  const std::string number = std::to_string(port);
  if (bound.error() == std::errc::address_in_use) {
    return std::unexpected(TarnelError("Something is using port " + number + " of this computer already.")
                               .hint("If that is not another tarnel ddc, choose a port: tarnel ddc " +
                                     std::string(option) + " 0"));
  }
  return std::unexpected(
      TarnelError("Port " + number + " of this computer cannot be used.").details(bound.error().message()));
}

// Asks for the LAN key again every few minutes while the cache lives.
void start_secret_refresh(const lan::Secret& secret, const std::shared_ptr<const tolva_client::Tolva>& client,
                          const std::shared_ptr<Cache>& cache) {
  try {
    std::thread([secret, client, weak = std::weak_ptr<Cache>(cache)] {
      lan::refresh_until_gone(secret, client, weak, lan::kAskSecretEvery);
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread, the key asked at the start holds for the run.
  }
}

// Wakes an accept blocked on the listener so that it sees the stop flag.
void wake(std::uint16_t port) {
  (void)platform::TcpStream::connect("127.0.0.1", port, std::chrono::milliseconds(2000));
}

struct Running {
  std::shared_ptr<Cache> cache;
  std::shared_ptr<InFlightCount> in_flight = std::make_shared<InFlightCount>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::uint16_t unreal_port = 0;
  std::uint16_t unity_port = 0;
};

std::shared_ptr<Listener> unreal_listener(platform::TcpListener socket, const Running& running) {
  auto service = std::make_shared<HttpService>(
      HttpService{running.cache, running.in_flight, std::make_shared<zen::Unreal>(), running.unreal_port});
  auto listener = std::make_shared<Listener>();
  listener->socket.emplace(std::move(socket));
  listener->limit = 256;
  listener->stop = running.stop;
  // Made once: a route made for each call would copy the service's shared
  // pointer, a count every thread writes.
  http::Route route = [service](const http::Head& head, http::Body& body) { return route_request(*service, head, body); };
  listener->handle = [service, route](platform::TcpStream& stream) {
    (void)stream.set_no_delay();
    http::TcpWire wire(stream);
    (void)http::serve(wire, service->port, *service->cache, route);
  };
  listener->refuse_busy = refuse_when_busy;
  listener->refuse_stranger = [cache = running.cache](platform::TcpStream& stream) {
    cache->counters().add(Count::RequestsTurnedAway);
    http::TcpWire wire(stream);
    http::Reply reply = http::Reply::refused(http::refused::kOtherAccount);
    (void)http::write_reply(wire, *cache, reply, false, false);
  };
  auto pool = ServingPool::start(
      [service, route](http::WireReader& reader) {
        return http::serve_pending(reader, service->port, *service->cache, route);
      },
      listener->refuse_stranger, running.stop, pool_threads(), pool_when_quiet());
  // Without a pool, each connection gets a thread of its own.
  if (pool) {
    listener->adopt = [pool](platform::TcpStream stream, std::function<void()> closed) {
      (void)stream.set_no_delay();
      pool->adopt(std::move(stream), std::move(closed));
    };
  }
  return listener;
}

std::shared_ptr<Listener> unity_listener(platform::TcpListener socket, const Running& running,
                                         std::string unity_namespace) {
  auto listener = std::make_shared<Listener>();
  listener->socket.emplace(std::move(socket));
  listener->limit = 64;
  listener->stop = running.stop;
  listener->handle = [cache = running.cache, ns = std::move(unity_namespace)](platform::TcpStream& stream) {
    (void)stream.set_no_delay();
    (void)unity_cache::serve(stream, *cache, ns);
  };
  listener->refuse_busy = [](platform::TcpStream&) {};
  listener->refuse_stranger = [](platform::TcpStream&) {};
  return listener;
}

void say_setup(const Say& say, bool keeps_running, const Game& game, std::uint64_t unsent, const Running& running,
               const lan::Offering* offering) {
  say(keeps_running ? "✓ Serving what Unreal and Unity make of the game's files."
                    : "✓ Serving what Unreal and Unity make of the game's files, until you press ctrl-c.");
  say("  " + game.sharing);
  if (unsent > 0) say("  Sending " + text::plural_of(unsent, "thing", "things") + " from the last time.");
  // The address another computer gives to --peer: its questions go to the
  // port after it.
  if (offering) say("  Answering this network at " + offering->address().to_string() + ".");
  const std::string p = std::to_string(running.unreal_port);
  const std::string u = std::to_string(running.unity_port);
  say("  Unreal: http://localhost:" + p);
  say("    Start the editor, or the cooker, with:");
  say("      -UE-CloudDataCacheHost=http://localhost:" + p);
  say("  Unity: 127.0.0.1:" + u);
  say("    In ProjectSettings/EditorSettings.asset:");
  say("      m_CacheServerMode: 1");
  say("      m_CacheServerEndpoint: 127.0.0.1:" + u);
}

void stop_in_order(const Say& say, bool keeps_running, Running& running, std::unique_ptr<lan::Offering> offering) {
  Cache& cache = *running.cache;
  cache.close();
  say("Stopping.");
  const auto waited_from = Clock::now();
  while (running.in_flight->now() > 0 && Clock::now() - waited_from < kInFlightWait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  IoResult<void> first = cache.flush_kept();
  // A stop is asked for by a person waiting for it: a server that stops
  // answering is left as soon as the patience runs out, and what it did
  // not take is said.
  const SendCounts counts =
      cache.far().send_all_while_answered(cache.far().is_up() ? kSendWhenUp : kSendWhenAway);
  cache.far().stop();
  cache.far().wait_for_workers(kWorkersEnd);
  IoResult<void> second = cache.flush_kept();
  // What the first left pending for a ledger held elsewhere, the second may
  // still write; what a flush lost stays lost.
  if (!first && first.error().timed_out()) {
    first = second;
  } else if (first && !second) {
    first = second;
  }
  offering.reset();
  if (!first) say("! The last of it could not be kept: " + first.error().to_string());
  if (counts.given_up > 0) {
    say("! " + text::plural_of(counts.given_up, "thing was", "things were") +
        " not sent, and will not be: the server did not take them, or they are no longer here.");
  }
  if (counts.left > 0) {
    say("! " + text::plural_of(counts.left, "thing is", "things are") +
        " not sent to the game's server yet. The next tarnel ddc in this game sends it.");
  }
  if (keeps_running) {
    running.stop->store(true);
    wake(running.unreal_port);
    wake(running.unity_port);
  }
}

}  // namespace

TarnelResult<void> run_ddc_server(const std::filesystem::path& folder, std::span<const std::string> args,
                                  const Say& say, const ShouldStop& stop, bool keeps_running) {
  auto options = parse_options(args);
  if (!options) return std::unexpected(options.error());
  // Every request's reply and chunks are blocks of 64 KiB to 1 MiB, freed
  // as soon as they are sent: handing them back to the system each time
  // costs more than answering.
  platform::reuse_freed_memory(16777216, 4194304);
  Game game = find_game(folder);
  auto home = workspace::store::tarnel_home();
  if (!home) return std::unexpected(TarnelError("This computer does not say where a person's own folder is."));
  auto store = workspace::store::Store::open_without_sync(*home / "cas");
  if (!store) return std::unexpected(TarnelError::from(std::move(store.error())));
  const std::string id = game.address ? game_id(game.address->server, game.address->org, game.address->game)
                                      : std::string(kNoGame);
  auto ledger = Ledger::open(*home / "ddc" / id);
  if (!ledger) {
    return std::unexpected(
        TarnelError("Tarnel's own folder on this computer cannot be used.").details(ledger.error().to_string()));
  }
  std::optional<lan::Secret> secret;
  if (game.address) secret.emplace(*game.address, *home / "ddc" / id);
  std::shared_ptr<const tolva_client::Tolva> secret_client;
  std::optional<lan::LanKey> key;
  if (game.client) {
    // Bounded like every other wait of the cache on the network: a server
    // out of reach must not hold the start for a minute.
    secret_client = std::make_shared<const tolva_client::Tolva>(
        game.client->address(), game.client->key(),
        std::chrono::duration_cast<std::chrono::milliseconds>(2 * options->patience));
    if (secret) key = secret->ask(*secret_client);
  }
  auto peers = std::make_shared<lan::Peers>(key);
  for (const platform::SocketAddress& peer : options->peers) peers->add(peer, true);
  auto far = std::make_shared<Far>(game.client, options->patience, peers);
  auto cache = Cache::make(std::move(*store), std::move(*ledger), far);
  if (!cache) return std::unexpected(cache.error());
  if (secret && secret_client) start_secret_refresh(*secret, secret_client, *cache);
  auto unreal_socket = bind_local(options->port, "--port");
  if (!unreal_socket) return std::unexpected(unreal_socket.error());
  auto unity_socket = bind_local(options->unity_port, "--unity-port");
  if (!unity_socket) return std::unexpected(unity_socket.error());
  std::unique_ptr<lan::Offering> offering;
  if (options->lan) {
    auto offered = lan::offer(*cache, *options->lan);
    if (!offered) {
      return std::unexpected(TarnelError("Other computers cannot be answered.").details(offered.error().to_string()));
    }
    offering = std::move(*offered);
  }
  Running running;
  running.cache = *cache;
  running.unreal_port = unreal_socket->port();
  running.unity_port = unity_socket->port();
  far::start(running.cache);
  const std::uint64_t unsent = running.cache->queue_unsent();
  start_accept_loop(unreal_listener(std::move(*unreal_socket), running));
  start_accept_loop(unity_listener(std::move(*unity_socket), running, options->unity_namespace));
  say_setup(say, keeps_running, game, unsent, running, offering.get());
  while (!stop()) {
    std::this_thread::sleep_for(kTick);
    running.cache->tend();
  }
  stop_in_order(say, keeps_running, running, std::move(offering));
  return {};
}

}  // namespace tarnel::ddc
