// Desktop notifications against a stand-in notification service (the
// notification template of python-dbusmock) on a session bus of the test's
// own, made by dbus-run-session: what the window posts from news and held
// files, how the body reaches a service that reads markup, how an id
// replaces the notice shown before, and what a click does.
#include "app/window/notify.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <thread>

#include "app/ui/clock.h"
#include "app/ui/executor.h"
#include "app/window/companion.h"
#include "support/scratch_folder.h"

namespace tarnel::app::window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The limit for the service to start and for one wait on the context. It is only used up when
// something fails, as the loops stop as soon as their condition holds.
constexpr auto kPatience = 30s;
constexpr const char* kPath = "/org/freedesktop/Notifications";

// One Notify call as the service received it.
struct Shown {
  // The number of the notice this one takes the place of; 0 means it is a new one.
  std::uint32_t replaces = 0;
  std::string title;
  std::string body;
  // Keys and labels in turn: "default", "Show" is one action, whose key is "default" and whose
  // label is "Show".
  std::vector<std::string> actions;
};

// A private session bus with the stand-in service on it. Everything is one
// process group of the test's own, ended by its id.
class StandInBus {
 public:
  explicit StandInBus(const fs::path& folder, const std::string& capabilities = {}) {
    const fs::path address_file = folder / "bus-address";
    // The address is written to bus.part and then renamed, so the loop below, which reads
    // bus-address as soon as it exists, can never read half an address. The last exec puts the
    // service in the shell's place.
    std::string script = "echo \"$DBUS_SESSION_BUS_ADDRESS\" > '" + (folder / "bus.part").string() + "' && mv '" +
                         (folder / "bus.part").string() + "' '" + address_file.string() +
                         "' && exec /usr/bin/python3 -m dbusmock --template notification_daemon";
    // Without this the template's own capabilities stand, and the tests expect an escaped body.
    // Given "body", the script ends in -p '{"capabilities": "body"}' and the body is expected
    // unescaped.
    if (!capabilities.empty()) script += " -p '{\"capabilities\": \"" + capabilities + "\"}'";
    group_ = fork();
    if (group_ == 0) {
      setpgid(0, 0);
      // If this returns, the program could not be started. The child then leaves by _exit, so it
      // does not run the test program's exit handlers or destructors a second time.
      execlp("dbus-run-session", "dbus-run-session", "--", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Parent and child both set the group, since either may run first. Whichever does, the group
    // exists before the destructor could signal it.
    setpgid(group_, group_);
    // One deadline covers both waits: for the address and then for the service to take its name.
    const auto until = std::chrono::steady_clock::now() + kPatience;
    std::string address;
    while (address.empty() && std::chrono::steady_clock::now() < until) {
      std::ifstream in(address_file);
      std::getline(in, address);
      if (address.empty()) std::this_thread::sleep_for(20ms);
    }
    // bus_ stays null here, and so does it when connecting fails; ready() then answers false and
    // the tests stop on that.
    if (address.empty()) return;
    // The test process does not have the new bus in its environment, so it connects by address.
    // The message bus flag makes the connection introduce itself to the bus, without which its
    // calls would not be passed on.
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    while (bus_ && !serving() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  }
  ~StandInBus() {
    if (bus_) g_object_unref(bus_);
    // With a group_ of -1 after a failed fork, the negated id would be process 1, hence the check.
    // The minus sends the signal to the whole group, bus and service included; waitpid then
    // collects the direct child.
    if (group_ > 0) {
      kill(-group_, SIGTERM);
      waitpid(group_, nullptr, 0);
    }
  }

  GDBusConnection* bus() const { return bus_; }
  bool ready() const { return bus_ && serving(); }

  std::vector<Shown> shown() const {
    GVariant* answer = call("org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Notify"));
    std::vector<Shown> out;
    if (!answer) return out;
    GVariantIter* calls = nullptr;
    g_variant_get(answer, "(a(tav))", &calls);
    guint64 when = 0;
    GVariantIter* args = nullptr;
    while (g_variant_iter_next(calls, "(tav)", &when, &args)) {
      // Each step of the iteration hands over a new reference to a value and a new inner iterator,
      // which is why both are released at the end of the round.
      std::vector<GVariant*> values;
      GVariant* value = nullptr;
      while (g_variant_iter_next(args, "v", &value)) values.push_back(value);
      // Notify takes eight arguments; the number to replace, title, body and actions are at 1, 3,
      // 4 and 5. A call of another length is passed over.
      if (values.size() == 8) {
        Shown one;
        one.replaces = g_variant_get_uint32(values[1]);
        one.title = g_variant_get_string(values[3], nullptr);
        one.body = g_variant_get_string(values[4], nullptr);
        gsize n = 0;
        // Only the array belongs to the caller, the strings still to the variant. They are copied
        // before the array is freed and the values are released.
        const char** actions = g_variant_get_strv(values[5], &n);
        for (gsize i = 0; i < n; ++i) one.actions.emplace_back(actions[i]);
        g_free(actions);
        out.push_back(std::move(one));
      }
      for (auto* v : values) g_variant_unref(v);
      g_variant_iter_free(args);
    }
    g_variant_iter_free(calls);
    g_variant_unref(answer);
    return out;
  }

  // The service tells that notice `number` was clicked (or another action).
  void invoke(std::uint32_t number, const char* action) const {
    // The builder is used up when g_variant_new takes it for the "av" part below, so it needs no
    // clearing. Its two values match the signal's signature "us", a number and a string.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_uint32(number));
    g_variant_builder_add(&args, "v", g_variant_new_string(action));
    GVariant* answer = call("org.freedesktop.DBus.Mock", "EmitSignal",
                            g_variant_new("(sssav)", "org.freedesktop.Notifications", "ActionInvoked", "us", &args));
    if (answer) g_variant_unref(answer);
  }

 private:
  // Asks the bus itself, not the service, so it gets an answer while the service is still
  // starting.
  bool serving() const {
    GVariant* answer = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "NameHasOwner",
                                                   g_variant_new("(s)", "org.freedesktop.Notifications"),
                                                   G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!answer) return false;
    gboolean has = FALSE;
    g_variant_get(answer, "(b)", &has);
    g_variant_unref(answer);
    return has;
  }
  // Blocks until the answer comes or ten seconds pass, and needs no main context turned. A failure
  // gives null; otherwise the caller owns the answer and must release it. The floating args are
  // taken over by the call.
  GVariant* call(const char* interface, const char* method, GVariant* args) const {
    return g_dbus_connection_call_sync(bus_, "org.freedesktop.Notifications", kPath, interface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  }

  pid_t group_ = -1;
  GDBusConnection* bus_ = nullptr;
};

// The answers of the service arrive on a main context of the test's own,
// which it turns until what it waits for has come.
class OwnContext {
 public:
  // GDBus delivers signals and late answers on the context that was the thread's default when they
  // were asked for, so this has to exist before a Notifier is made.
  OwnContext() { g_main_context_push_thread_default(context_); }
  ~OwnContext() {
    // Runs what is still queued before the context goes, so that callbacks waiting there get to
    // finish.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  // Checks first and only then looks at the deadline, so a condition already met always succeeds.
  // The turns do not block: with nothing to dispatch it sleeps 5 ms and checks again, which keeps
  // the deadline even when no answer ever comes.
  template <class Check>
  bool turn_until(Check check) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!check()) {
      if (std::chrono::steady_clock::now() > until) return false;
      if (!g_main_context_iteration(context_, FALSE)) std::this_thread::sleep_for(5ms);
    }
    return true;
  }

 private:
  GMainContext* context_ = g_main_context_new();
};

class Notifications : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.ready()) << "the stand-in notification service did not start";
    notifier = Notifier::on(service.bus(), [this] { ++clicks; });
    ASSERT_TRUE(notifier);
  }
  // Waits until the service has shown `count` notices in all.
  std::vector<Shown> shown_after(std::size_t count) {
    std::vector<Shown> now;
    EXPECT_TRUE(context.turn_until([&] {
      now = service.shown();
      return now.size() >= count;
    })) << "the service showed " << now.size() << " of " << count;
    return now;
  }

  // The order matters, as members go in reverse: the notifier first, while its context and bus
  // still exist, then the service, and last the folder the service's files are in.
  testing::ScratchFolder scratch;
  StandInBus service{scratch.path()};
  OwnContext context;
  std::unique_ptr<Notifier> notifier;
  int clicks = 0;
};

TEST_F(Notifications, AMarkupReadingServiceGetsTheBodyEscapedAndEveryNoticeAClickAction) {
  notifier->post({{"keep/overlap/ben/x", "keep: Ben is editing your <files> too", "for \"<b>x</b>&\""}});
  const auto shown = shown_after(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "keep: Ben is editing your <files> too") << "titles are never markup";
  EXPECT_EQ(shown[0].body, "for &quot;&lt;b&gt;x&lt;/b&gt;&amp;&quot;");
  EXPECT_EQ(shown[0].actions, (std::vector<std::string>{"default", "Show"}));
}

TEST_F(Notifications, TheSameIdReplacesTheNoticeShownBefore) {
  // Two ids not posted before, so neither replaces anything; the service numbers them 1 and 2.
  notifier->post({{"keep/newer", "first", "1"}, {"keep/ship/c1", "ship", "2"}});
  const auto first = shown_after(2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].replaces, 0u);
  EXPECT_EQ(first[1].replaces, 0u);
  notifier->post({{"keep/newer", "again", "3"}});
  const auto again = shown_after(3);
  ASSERT_EQ(again.size(), 3u);
  // The stand-in numbers its notices from 1, in the order they came.
  EXPECT_EQ(again[2].replaces, 1u);
}

TEST_F(Notifications, AClickOnOneOfOursComesBackAndNothingElseDoes) {
  notifier->post({{"keep/newer", "newer", "body"}});
  shown_after(1);
  // Posted after a click of ours would be seen, so once it is in, so is the click.
  service.invoke(7, "default");  // another program's notice
  // The number is ours but the action is not the click's, so it must not count, just as the right
  // action on number 7 must not.
  service.invoke(1, "other");
  service.invoke(1, "default");
  // Signals come in the order they were sent: once the click is in, the
  // two before it were passed over.
  ASSERT_TRUE(context.turn_until([&] { return clicks > 0; }));
  EXPECT_EQ(clicks, 1);
}

// The title can be chosen here, unlike the author, so that one with markup in it can be followed
// into the escaped body.
verbs::TeamWork work_of(std::string branch, std::string title, std::vector<verbs::Overlap> overlaps) {
  verbs::TeamWork work;
  work.branch = std::move(branch);
  work.title = std::move(title);
  work.author = "Ben";
  work.overlaps = std::move(overlaps);
  return work;
}

verbs::Ship ship_of(std::string id, std::string subject) {
  verbs::Ship ship;
  ship.id = std::move(id);
  ship.author = "Cy";
  ship.subject = std::move(subject);
  return ship;
}

// An outcome with a look and no claim. claim_in_the_way() fills the other part, and the window is
// given one or the other at a time.
work::Outcome look_of(std::vector<verbs::TeamWork> team, std::vector<verbs::Ship> ships) {
  work::Outcome outcome;
  outcome.look = verbs::Status{};
  outcome.look->name = "Ana";
  outcome.look->team = std::move(team);
  outcome.look->ships = std::move(ships);
  return outcome;
}

work::Outcome claim_in_the_way(std::string id, std::string target) {
  work::Outcome outcome;
  outcome.claimed = verbs::locks::Claim{};
  verbs::locks::Lock lock;
  lock.id = std::move(id);
  lock.target = std::move(target);
  lock.work = "ben/walls";
  lock.owner = "Ben";
  outcome.claimed->in_the_way = {lock};
  return outcome;
}

// The window on a game folder "keep", its looks and claims answered in
// turn, its notifications posted to the stand-in service.
class WindowNews : public Notifications {
 protected:
  void SetUp() override {
    Notifications::SetUp();
    fs::create_directories(scratch / "keep");
    Services services{.executor = executor, .clock = clock};
    services.run = [this](const fs::path&, const work::Action&, const work::Follow&) {
      // With no answer queued the window gets an empty outcome, so an action the test did not plan
      // for does not read from an empty queue.
      work::Outcome next = answers.empty() ? work::Outcome{} : std::move(answers.front());
      if (!answers.empty()) answers.pop_front();
      return next;
    };
    services.on_ossel = [](const fs::path&) { return false; };
    services.watch = false;
    Companion::Hooks hooks;
    // The ids are noted before posting, so a test can check what was told at once, without waiting
    // for the service.
    hooks.notify = [this](const std::vector<Notice>& notices) {
      for (const auto& notice : notices) ids.push_back(notice.id);
      notifier->post(notices);
    };
    // Read anew at each call, so a test mutes and unmutes the same window by setting the flag.
    hooks.muted = [this] { return muted; };
    window = std::make_unique<Companion>(scratch / "keep", games::Games::kept_in(scratch / "games"), std::move(hooks),
                                         std::move(services));
  }
  // The window's action (its first look, or the one asked) comes back with
  // `outcome`.
  void answer(work::Outcome outcome, std::optional<work::Action> ask = std::nullopt) {
    // The outcome is queued before the action is asked, as settle() runs the action and it takes
    // the front of the queue. Without `ask` it goes to the look the window starts by itself.
    answers.push_back(std::move(outcome));
    if (ask) window->run_in_turn(std::nullopt, {*ask});
    executor.settle();
  }

  // Declared before the window and so destroyed after it: its hooks and services reach into these
  // members through `this`.
  ui::ManualExecutor executor;
  ui::ManualClock clock;
  std::deque<work::Outcome> answers;
  std::vector<std::string> ids;
  bool muted = false;
  std::unique_ptr<Companion> window;
};

TEST_F(WindowNews, TheFirstLookOnlySetsTheBaselineThenFreshNewsIsTold) {
  const verbs::Overlap a{"a.txt", true, false}, b{"b.txt", false, false};
  answer(look_of({work_of("ben/walls", "<b>x</b>&", {a})}, {ship_of("c1", "Old")}));
  EXPECT_TRUE(ids.empty()) << "what the first look finds is already so";

  // a.txt was a clash in the first look already, so only b.txt is fresh and the title is the
  // gentle one. c2 is the only ship not seen before.
  answer(look_of({work_of("ben/walls", "<b>x</b>&", {a, b})}, {ship_of("c2", "Doors"), ship_of("c1", "Old")}),
         work::Looking{});
  EXPECT_EQ(ids, (std::vector<std::string>{"keep/overlap/ben/walls", "keep/ship/c2"}));
  auto shown = shown_after(2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "keep: Ben is editing your files too");
  EXPECT_EQ(shown[0].body,
            "Ben is also editing b.txt, for &quot;&lt;b&gt;x&lt;/b&gt;&amp;&quot;: different parts, so the two will "
            "combine.")
      << "only the fresh overlap, escaped for a service that reads markup";
  EXPECT_EQ(shown[1].title, "keep: Cy shipped \"Doors\"");
  EXPECT_EQ(shown[1].body, "It is part of the game for everyone now. Get the latest to have it in this folder.");

  // The same news again is no news.
  answer(look_of({work_of("ben/walls", "<b>x</b>&", {a, b})}, {ship_of("c2", "Doors")}), work::Looking{});
  // c1 has also dropped out of the list by now, and a ship that is gone is not told either.
  EXPECT_EQ(ids.size(), 2u);
  // Work news about the same work replaces the notice shown before.
  answer(look_of({work_of("ben/walls", "<b>x</b>&", {a, b, {"c.txt", true, true}})}, {}), work::Looking{});
  shown = shown_after(3);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].title, "keep: your work clashes with Ben's");
  // The first notice for ben/walls was number 1 and the ship's number 2; the third has the id of
  // the first, so it replaces 1.
  EXPECT_EQ(shown[2].replaces, 1u);
}

TEST_F(WindowNews, AHeldLockIsToldOnceAndWhileMutedNothingIsPostedButAllIsRecorded) {
  // The looks list the claimed files as unsaved, as they would: a claim
  // that took nothing then needs no look of its own.
  const auto with_edits = [](work::Outcome outcome) {
    outcome.look->unsaved = {"art/a.png", "art/b.png"};
    return outcome;
  };
  answer(with_edits(look_of({}, {})));
  answer(claim_in_the_way("l1", "art/a.png"), work::Claiming{{"art/a.png"}});
  // The same lock l1 comes back from a second claim, and the window remembers that it was told.
  answer(claim_in_the_way("l1", "art/a.png"), work::Claiming{{"art/a.png"}});
  EXPECT_EQ(ids, std::vector<std::string>{"keep/held/ben/walls"});
  auto shown = shown_after(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "keep: Ben holds a.png");
  EXPECT_EQ(shown[0].body, "Ben holds art/a.png for &quot;Walls&quot;. Your changes cannot ship until that work ships or "
                           "lets go, so talk to Ben before going further.");

  muted = true;
  answer(claim_in_the_way("l2", "art/b.png"), work::Claiming{{"art/b.png"}});
  // Looks are muted as well as claims: c5 is a new ship, and it adds no id.
  answer(with_edits(look_of({}, {ship_of("c5", "Roof")})), work::Looking{});
  EXPECT_EQ(ids.size(), 1u) << "nothing is posted while muted";
  EXPECT_TRUE(window->state().notified.contains("l2")) << "but what would have been told is recorded";
  muted = false;
  // l2 was recorded while muted, so the claim that finds it again has nothing fresh to tell.
  answer(claim_in_the_way("l2", "art/b.png"), work::Claiming{{"art/b.png"}});
  EXPECT_EQ(ids.size(), 1u) << "unmuting brings no old news back";
}

TEST(PlainNotifications, AServiceWithoutMarkupGetsTheBodyAsItStands) {
  testing::ScratchFolder scratch;
  StandInBus service(scratch.path(), "body");
  ASSERT_TRUE(service.ready());
  // Made before the notifier, whose answers have to arrive on this context, and after the service,
  // as in the fixture.
  OwnContext context;
  auto notifier = Notifier::on(service.bus(), {});
  notifier->post({{"keep/held/x", "t", "<b>x</b>&"}});
  std::vector<Shown> shown;
  // The check stores what it fetched, so once it holds, `shown` has at least one notice and the
  // first can be read.
  ASSERT_TRUE(context.turn_until([&] { return !(shown = service.shown()).empty(); }));
  EXPECT_EQ(shown[0].body, "<b>x</b>&");
}

}  // namespace
}  // namespace tarnel::app::window
