#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include <gio/gio.h>

#include "app/preview/image_store.h"
#include "json/json.h"
#include "platform/file_io.h"
#include "process/process.h"
#include "support/game_team.h"
#include "verbs/merge_in.h"
#include "support/real_window.h"
#include "support/scratch_folder.h"

// Last: its macros would otherwise reach the headers above.
#include <X11/Xlib.h>

namespace tarnel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using real_window::installed;
using real_window::wait_until;

// One X display on Xvfb (through xvfb-run) for the whole suite, and the
// application started on it with a HOME and XDG folders of its own.
class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!installed("xvfb-run") || !installed("xdotool")) return;
    display_ = new real_window::Display();
    display_name_ = display_->name();
    xauthority_ = display_->xauthority();
  }

  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    if (display_name_.empty()) {
      if (std::getenv("CI")) FAIL() << "xvfb-run and xdotool are needed";
      GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    }
  }

  void TearDown() override { quit(); }

  process::Command with_display(process::Command command) const {
    command.set_env("DISPLAY", display_name_).set_env("XAUTHORITY", xauthority_);
    command.set_env("HOME", (home / "home").string()).set_env("XDG_CONFIG_HOME", (home / "config").string());
    command.set_env("XDG_DATA_HOME", (home / "data").string()).set_env("XDG_CACHE_HOME", (home / "cache").string());
    command.set_env("XDG_RUNTIME_DIR", (home / "runtime").string());
    // No session bus runs here: without these the page's process waits
    // close to a minute for the accessibility bus before it draws.
    command.set_env("NO_AT_BRIDGE", "1").set_env("GTK_A11Y", "none");
    for (const auto& [name, value] : extra_env) command.set_env(name, value);
    // The graphics drivers' memory is told apart by the libraries it came
    // through, which only a full unwind reaches: they are built without
    // frame pointers.
    const char* leak_options = std::getenv("LSAN_OPTIONS");
    command.set_env("LSAN_OPTIONS", std::string(leak_options ? leak_options : "") + ":fast_unwind_on_malloc=0");
    return command;
  }

  void launch(const std::vector<std::string>& args = {}, const std::string& theme = {}) {
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    fs::remove(probe_path());
    process::Command command;
    command.program = TARNEL_APP_PROGRAM;
    command.args = args;
    command.set_env("TARNEL_APP_PROBE", probe_path().string());
    if (!theme.empty()) command.set_env("GTK_THEME", theme);
    // A crash ends the program at once, with no alert left waiting on the
    // display; the crash tests see to the alert.
    command.set_env("TARNEL_CRASH_ALERT", "/bin/true");
    app_ = real_window::start(with_display(command), home / "app.log");
    ASSERT_TRUE(app_) << "the application could not start";
    ASSERT_TRUE(wait_until([&] { return probe() && probe()->get("window"); }, 60s))
        << platform::read_file(home / "app.log").value_or("");
  }

  void quit() {
    if (!app_) return;
    // As a person quitting: the quit handler saves the frame.
    xdotool({"key", "--window", std::to_string(xid()), "ctrl+q"});
    auto status = process::wait_until(*app_, std::chrono::steady_clock::now() + 20s);
    if (!status || !*status) {
      process::stop(*app_);
      ADD_FAILURE() << "the application did not end when its window closed\n" << platform::read_file(home / "app.log").value_or("");
    } else {
      EXPECT_EQ((*status)->code(), 0) << platform::read_file(home / "app.log").value_or("");
    }
    app_.reset();
  }

  fs::path probe_path() const { return home / "probe.json"; }

  std::optional<Json> probe() const {
    auto text = platform::read_file(probe_path());
    if (!text) return std::nullopt;
    auto json = Json::parse(*text);
    if (!json) return std::nullopt;
    return *json;
  }

  std::string page_text() const {
    auto p = probe();
    if (!p) return {};
    auto page = Json::parse(*p->get("page")->as_str());
    return page ? std::string(*page->get("text")->as_str()) : "";
  }

  std::string page_value(const char* name) const {
    auto page = Json::parse(*probe()->get("page")->as_str());
    return std::string(page->get(name)->as_str().value_or(""));
  }

  // Elements on the page that the application did not make.
  std::int64_t foreign_elements() const {
    auto page = Json::parse(*probe()->get("page")->as_str());
    return *page->get("foreign")->as_i64();
  }

  std::vector<std::int64_t> window_bounds() const {
    std::vector<std::int64_t> out;
    if (auto p = probe(); p && p->get("window")) {
      for (const auto& n : *p->get("window")->if_array()) out.push_back(*n.as_i64());
    }
    return out;
  }

  std::int64_t xid() const {
    auto p = probe();
    return p && p->get("xid") ? *p->get("xid")->as_i64() : 0;
  }

  // The middle of an element, in the window's coordinates.
  std::pair<int, int> middle_of(const std::string& id) const {
    auto page = Json::parse(*probe()->get("page")->as_str());
    const auto& rect = *page->get("rects")->get(id)->if_array();
    auto number = [](const Json& n) { return std::stod(n.to_string()); };
    return {static_cast<int>(number(rect[0]) + number(rect[2]) / 2), static_cast<int>(number(rect[1]) + number(rect[3]) / 2)};
  }

  void xdotool(const std::vector<std::string>& args) const {
    process::Command command;
    command.program = "xdotool";
    command.args = args;
    auto ran = process::capture_apart(with_display(command), std::chrono::seconds(20));
    ASSERT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->stderr_bytes : "xdotool did not run");
  }

  bool shows(const std::string& id) const {
    auto p = probe();
    if (!p) return false;
    auto page = Json::parse(*p->get("page")->as_str());
    return page && page->get("rects") && page->get("rects")->get(id);
  }

  // Clicks an element once it stands still: a frame arriving meanwhile (the
  // first look's, the set-up panel's once it has looked) can move it, and a
  // click on where it was lands elsewhere.
  void click(const std::string& id) {
    ASSERT_TRUE(wait_until([&] { return shows(id); }, 60s)) << id << " never showed\n" << page_text();
    auto place = middle_of(id);
    wait_until(
        [&] {
          std::this_thread::sleep_for(300ms);
          if (!shows(id)) return false;
          const auto now = middle_of(id);
          return std::exchange(place, now) == now;
        },
        20s);
    auto [x, y] = place;
    xdotool({"mousemove", "--window", std::to_string(xid()), std::to_string(x), std::to_string(y), "click", "1"});
  }

  void key(const std::string& keys) { xdotool({"key", "--window", std::to_string(xid()), keys}); }

  // Types a work's name into the start form and starts it with Enter.
  void start_work(const std::string& name) {
    // The first look's frame moves the form into its place.
    ASSERT_TRUE(wait_until([&] { return page_text().find("Not working on anything") != std::string::npos; }, 60s))
        << page_text();
    // Typing reaches the input only while it holds the keyboard; a frame
    // that moved the form under the click leaves it without, so try again.
    for (int attempt = 0; attempt < 3 && page_value_of("name") != name; ++attempt) {
      click("name");
      key("ctrl+a");
      key("BackSpace");
      xdotool({"type", "--window", std::to_string(xid()), name});
      wait_until([&] { return page_value_of("name") == name; }, 20s);
    }
    ASSERT_EQ(page_value_of("name"), name) << page_text();
    key("Return");
    ASSERT_TRUE(wait_until([&] { return page_text().find("Working on") != std::string::npos; }, 120s)) << page_text();
  }

  // The text of an input as the page shows it.
  std::string page_value_of(const std::string& id) const {
    auto p = probe();
    if (!p) return {};
    auto page = Json::parse(*p->get("page")->as_str());
    const Json* values = page ? page->get("values") : nullptr;
    const Json* value = values ? values->get(id) : nullptr;
    return value ? std::string(value->as_str().value_or("")) : "";
  }

  std::string window_file() const {
    return platform::read_file(home / "config" / "tarnel.game" / "window").value_or("<none>");
  }

  testing::ScratchFolder home;
  std::vector<std::pair<std::string, std::string>> extra_env;
  std::unique_ptr<process::Child> app_;
  static inline real_window::Display* display_ = nullptr;
  static inline std::string display_name_;
  static inline std::string xauthority_;
};

TEST_F(Window, AClickAndAKeystrokeReachTheViewAndThePageShowsThem) {
  launch();
  EXPECT_NE(page_text().find("Which game are you working on?"), std::string::npos) << page_text();
  auto [x, y] = middle_of("join");
  xdotool({"mousemove", "--window", std::to_string(xid()), std::to_string(x), std::to_string(y), "click", "1"});
  ASSERT_TRUE(wait_until([&] { return shows("join-address"); }, 20s)) << page_text();
  key("Escape");
  ASSERT_TRUE(wait_until([&] { return !shows("join-address"); }, 20s)) << page_text();

  // The new-game dialog opens with the keyboard in its name.
  xdotool({"key", "--window", std::to_string(xid()), "ctrl+n"});
  ASSERT_TRUE(wait_until([&] { return page_text().find("Create game") != std::string::npos; }, 20s)) << page_text();
  xdotool({"type", "--window", std::to_string(xid()), "Castle"});
  EXPECT_TRUE(wait_until([&] { return page_text().find("makes the folder \"Castle\" there") != std::string::npos; }, 20s))
      << page_text();

  // Enter in a game dialog's input is the dialog's own to handle: here, with
  // no name and e-mail for the game's saves yet, nothing can be made, and the
  // dialog stays with what was typed.
  key("Return");
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(shows("game-name")) << page_text();
  EXPECT_NE(page_text().find("makes the folder \"Castle\" there"), std::string::npos) << page_text();
}

TEST_F(Window, OpensCentredFirstAndWhereItWasLeftAfterThat) {
  launch();
  EXPECT_EQ(window_bounds(), (std::vector<std::int64_t>{720, 150, 480, 780}));
  EXPECT_EQ(window_file(), "<none>") << "nothing moved, nothing written";

  // Three moves within 500 ms: one write, of the last place. One xdotool run
  // chains the three moves, and a run that a busy machine stretched anyway is
  // let settle and made again, since its moves may rightly have been written
  // one by one.
  std::vector<std::string> moves;
  for (int step : {1, 2, 3}) {
    for (std::string word : {std::string("windowmove"), std::to_string(xid()), std::to_string(100 * step),
                             std::to_string(50 * step)}) {
      moves.push_back(word);
    }
  }
  bool chained = false;
  for (int attempt = 0; attempt < 5 && !chained; ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(1500ms);
      fs::remove(home / "config" / "tarnel.game" / "window");
    }
    const auto before = std::chrono::steady_clock::now();
    xdotool(moves);
    chained = std::chrono::steady_clock::now() - before < 500ms;
  }
  if (!chained) GTEST_SKIP() << "the machine is too busy to make three moves within 500 ms";
  const auto written_before = [&] { return window_file() != "<none>"; };
  ASSERT_TRUE(wait_until(written_before, 5s));
  EXPECT_EQ(window_file(), "windowed 300 150 480 780\n");
  const auto first_write = fs::last_write_time(home / "config" / "tarnel.game" / "window");
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(fs::last_write_time(home / "config" / "tarnel.game" / "window"), first_write) << "written once";

  quit();
  launch();
  EXPECT_EQ(window_bounds(), (std::vector<std::int64_t>{300, 150, 480, 780}));

  xdotool({"windowsize", std::to_string(xid()), "300", "300"});
  EXPECT_TRUE(wait_until([&] { return window_bounds() == std::vector<std::int64_t>{300, 150, 380, 480}; }, 10s))
      << ::testing::PrintToString(window_bounds());
}

TEST_F(Window, NamesFromOutsideShowAsTheirOwnText) {
  // No "/" in it: the title bar names the folder itself.
  const std::string name = "<img src=x onerror=\"document.title='x'\"><b>bold";
  home.make_folder("games/" + name);
  launch({(home / "games" / name).string()});
  EXPECT_NE(page_text().find(name), std::string::npos) << page_text();
  EXPECT_EQ(foreign_elements(), 0) << "the name made no elements of its own";
}

TEST_F(Window, FollowsTheDesktopsLightOrDarkTheme) {
  launch({}, "Adwaita");
  EXPECT_EQ(page_value("background"), "rgb(247, 247, 249)");
  quit();
  launch({}, "Adwaita:dark");
  EXPECT_EQ(page_value("background"), "rgb(17, 17, 19)");
}

TEST_F(Window, BoundsOffEveryDisplayOpenCentred) {
  fs::create_directories(home / "config" / "tarnel.game");
  testing::ScratchFolder::write_file(home / "config" / "tarnel.game" / "window", "windowed 5000 5000 600 700\n");
  launch();
  EXPECT_EQ(window_bounds(), (std::vector<std::int64_t>{660, 190, 600, 700}));
  quit();
  EXPECT_EQ(window_file(), "windowed 5000 5000 600 700\n") << "quitting without a move writes nothing";
}

TEST_F(Window, OpensTheFolderGivenOrTheLastRemembered) {
  ASSERT_TRUE(home.run("git init -q -b main games/castle && mkdir games/castle/levels && echo keep > games/castle/levels/a.txt"));
  launch({(home / "games/castle/levels").string(), "ignored"});
  EXPECT_NE(page_text().find("castle"), std::string::npos) << page_text();
  // The window's first look runs through the core and comes back.
  EXPECT_TRUE(wait_until([&] { return page_text().find("Not working on anything") != std::string::npos; }, 60s))
      << page_text();
  quit();
  EXPECT_EQ(platform::read_file(home / "config" / "tarnel.game" / "game-folder").value_or(""),
            (home / "games/castle").string() + "\n");

  launch({(home / "not-a-folder").string()});
  EXPECT_NE(page_text().find("castle"), std::string::npos) << "a wrong argument falls back to the remembered game";
}


// A desktop portal of its own on a session bus of its own: it answers the
// appearance it is set to, and tells of each change as the portal does.
class StandInPortal {
 public:
  explicit StandInPortal(const fs::path& folder) {
    const std::string socket = (folder / "bus").string();
    address_ = "unix:path=" + socket;
    process::Command command;
    command.program = "dbus-daemon";
    command.args = {"--session", "--nofork", "--address=" + address_};
    auto child = real_window::start(command, folder / "bus.log");
    if (!child) return;
    bus_.emplace(std::move(*child));
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(20ms);
    serving_ = std::thread([this] { serve(); });
    for (int i = 0; i < 500 && !owned_.load(); ++i) std::this_thread::sleep_for(20ms);
  }
  ~StandInPortal() {
    stop_ = true;
    if (serving_.joinable()) serving_.join();
    if (bus_) process::stop(*bus_);
  }
  bool ready() const { return owned_.load(); }
  const std::string& address() const { return address_; }

  void set(std::uint32_t scheme) {
    scheme_ = scheme;
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(scheme)),
                                  nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.portal.Settings'>"
          "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='v' direction='out'/></method>"
          "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
          "</interface></node>",
          nullptr);
      static const GDBusInterfaceVTable table = {
          +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
              GDBusMethodInvocation* call, gpointer self) {
            const auto scheme = static_cast<StandInPortal*>(self)->scheme_.load();
            g_dbus_method_invocation_return_value(
                call, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(scheme))));
          },
          nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop", node->interfaces[0], &table,
                                        this, nullptr, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
          nullptr);
      if (owned) {
        g_variant_unref(owned);
        owned_ = true;
      }
      while (!stop_) g_main_context_iteration(context, FALSE), std::this_thread::sleep_for(5ms);
      g_dbus_node_info_unref(node);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::string address_;
  std::optional<process::Child> bus_;
  std::thread serving_;
  GDBusConnection* connection_ = nullptr;
  std::atomic<std::uint32_t> scheme_{1};
  std::atomic<bool> owned_{false};
  std::atomic<bool> stop_{false};
};

TEST_F(Window, FollowsThePortalsColourSchemeAsItChanges) {
  if (!installed("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  std::optional<StandInPortal> portal;
  portal.emplace(home.path());
  ASSERT_TRUE(portal->ready()) << platform::read_file(home / "bus.log").value_or("");
  extra_env = {{"DBUS_SESSION_BUS_ADDRESS", portal->address()}};
  launch({}, "Adwaita");
  EXPECT_EQ(page_value("background"), "rgb(17, 17, 19)") << "a dark desktop: dark from the first frame";
  // Each click asks for a frame, after which the page says how it looks.
  bool join = true;
  auto becomes = [&](const std::string& background) {
    return wait_until(
        [&] {
          if (page_value("background") == background) return true;
          // New game opens its dialog and Escape closes it: each asks for a
          // frame, and neither leaves anything open.
          if ((join = !join)) {
            xdotool({"key", "--window", std::to_string(xid()), "Escape"});
          } else {
            auto [x, y] = middle_of("new-game");
            xdotool({"mousemove", "--window", std::to_string(xid()), std::to_string(x), std::to_string(y), "click", "1"});
          }
          std::this_thread::sleep_for(200ms);
          return page_value("background") == background;
        },
        60s);
  };
  portal->set(2);
  EXPECT_TRUE(becomes("rgb(247, 247, 249)")) << "light when the desktop turns light";
  portal->set(1);
  EXPECT_TRUE(becomes("rgb(17, 17, 19)")) << "and dark again";
  // Quit while the bus is still there to say goodbye to.
  quit();
  portal.reset();
}

// A person's clicks on real games: a teammate's ship brought in, a clash
// settled by keeping one's own side, a long list of files opened and
// closed again.
class WindowOnGames : public Window {
 protected:
  void SetUp() override {
    Window::SetUp();
    if (IsSkipped() || HasFailure()) return;
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_TOOL("git-lfs");
  }
  tarnel::testing::GameTeam team;
};

TEST_F(WindowOnGames, CatchUpBringsTheTeammatesShipIntoTheFolder) {
  const fs::path ada = team.clone("ada", "Ada"), bea = team.clone("bea", "Bea");
  team.write(ada, "level.txt", "A level.\n");
  team.commit_all(ada, "A first level");
  team.sh(ada, "git push -q origin main");
  team.sh(bea, "git fetch -q");
  launch({bea.string()});
  click("catch-up");
  EXPECT_TRUE(wait_until([&] { return fs::exists(bea / "level.txt"); }, 120s)) << page_text();
  EXPECT_TRUE(wait_until([&] { return !shows("catch-up") && shows("footer-state"); }, 60s)) << page_text();
}

TEST_F(WindowOnGames, KeepMineSettlesARealClash) {
  const fs::path ada = team.clone("ada", "Ada"), bea = team.clone("bea", "Bea");
  team.write(ada, "readme.txt", "Ada's game.\n");
  team.commit_all(ada, "Ada's readme");
  team.sh(ada, "git push -q origin main");
  // Bea's own work, saved, then main merged into it: the clash as the
  // window meets it.
  team.sh(bea, "git checkout -q -b bea/readme");
  team.write(bea, "readme.txt", "Bea's game.\n");
  team.commit_all(bea, "Bea's readme");
  team.sh(bea, "git fetch -q");
  {
    auto context = team.open(bea);
    EXPECT_FALSE(verbs::merge_in(context, context.main_ref, "main"));
  }
  ASSERT_EQ(team.sh(bea, "git diff --name-only --diff-filter=U"), "readme.txt\n") << "bringing Ada's ship in clashes";
  launch({bea.string()});
  click("keep-mine-0");
  EXPECT_TRUE(wait_until([&] { return !shows("clash") && shows("footer-state"); }, 120s)) << page_text();
  EXPECT_EQ(platform::read_file(bea / "readme.txt").value_or(""), "Bea's game.\n");
  EXPECT_EQ(team.sh(bea, "git diff --name-only --diff-filter=U"), "") << "nothing clashes any more";
}

TEST_F(WindowOnGames, TheMoreToggleShowsEveryFileAndFewerAgain) {
  const fs::path solo = team.lone("solo");
  for (int i = 0; i < 6; ++i) team.write(solo, "file" + std::to_string(i) + ".txt", "new\n");
  launch({solo.string()});
  start_work("Walls");
  ASSERT_TRUE(wait_until([&] { return page_text().find("and 2 more") != std::string::npos; }, 60s)) << page_text();
  EXPECT_FALSE(shows("file-mine-file5.txt"));
  click("more-mine");
  EXPECT_TRUE(wait_until([&] { return page_text().find("Show fewer") != std::string::npos; }, 20s)) << page_text();
  EXPECT_TRUE(shows("file-mine-file5.txt"));
  click("more-mine");
  EXPECT_TRUE(wait_until([&] { return page_text().find("and 2 more") != std::string::npos; }, 20s)) << page_text();
  EXPECT_FALSE(shows("file-mine-file5.txt"));
}

// A picture in the work in progress: its tile's picture is made by the
// worker process and reaches WebKit through the window's image scheme.
TEST_F(WindowOnGames, ATilesPictureArrivesThroughTheImageScheme) {
  const fs::path solo = team.lone("solo");
  preview::Image red{.width = 8, .height = 4, .bgra = {}};
  for (int i = 0; i < 32; ++i) red.bgra.insert(red.bgra.end(), {0, 0, 255, 255});
  team.write(solo, "art/tree.png", *preview::png_of(red));
  launch({solo.string()});
  start_work("Walls");
  const std::string id = "file-mine-art/tree.png-preview-image";
  auto arrived = [&] {
    auto p = probe();
    if (!p || !p->get("page")) return std::string();
    auto page = Json::parse(*p->get("page")->as_str());
    const Json* images = page ? page->get("images") : nullptr;
    return images && images->get(id) ? std::string(images->get(id)->as_str().value_or("")) : std::string();
  };
  ASSERT_TRUE(wait_until([&] { return !arrived().empty(); }, 120s))
      << page_text() << platform::read_file(home / "app.log").value_or("");
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(arrived().c_str(), "%dx%d", &width, &height), 2) << arrived();
  EXPECT_EQ(width, 2 * height) << "the 8 × 4 picture, as the worker fitted it: " << arrived();
}

// The ship dialog takes the keyboard in its message: what is typed lands there.
TEST_F(WindowOnGames, TheShipDialogsMessageTakesWhatIsTyped) {
  const fs::path ada = team.clone("ada", "Ada");
  team.write(ada, "gate.gd", "extends Node\n");
  launch({ada.string()});
  start_work("Gate");
  click("ship");
  ASSERT_TRUE(wait_until([&] { return shows("ship-title"); }, 60s)) << page_text();
  key("ctrl+a");
  xdotool({"type", "--window", std::to_string(xid()), "A gate for the castle"});
  EXPECT_TRUE(
      wait_until([&] { return page_value_of("ship-title") == "A gate for the castle"; }, 20s))
      << page_value_of("ship-title");
  key("Escape");
}

// The join dialog in the real window: a teammate's game pasted by its
// path is copied into the home folder, and the window opens it.
TEST_F(WindowOnGames, AJoinedGameIsCopiedIntoTheHomeFolderAndOpened) {
  fs::create_directories(home / "home");
  launch();
  click("join");
  ASSERT_TRUE(wait_until([&] { return shows("join-address"); }, 60s)) << page_text();
  // The dialog hands its input the keyboard: typing goes there at once.
  xdotool({"type", "--window", std::to_string(xid()), team.remote().string()});
  ASSERT_TRUE(wait_until([&] { return page_value_of("join-address") == team.remote().string(); }, 20s)) << page_text();
  key("Return");
  const fs::path joined = home / "home" / "remote";
  EXPECT_TRUE(wait_until([&] { return !shows("join-address"); }, 120s)) << page_text();
  EXPECT_TRUE(fs::exists(joined / "readme.txt"));
  EXPECT_TRUE(wait_until([&] { return shows("footer-state"); }, 60s)) << page_text();
  EXPECT_NE(platform::read_file(home / "config" / "tarnel.game" / "game-folder").value_or("").find(joined.string()),
            std::string::npos)
      << "the joined game is remembered";
}

// The seven keystrokes typed into the real window: each acts only when its
// guard holds, none reloads the page, and a second Enter while a save runs
// is dropped.
TEST_F(WindowOnGames, TheKeystrokesActOnlyWhenTheirGuardsHold) {
  const fs::path ada = team.clone("ada", "Ada"), bea = team.clone("bea", "Bea");
  int shipped = 0;
  auto ship = [&] {
    const std::string name = "level" + std::to_string(++shipped) + ".txt";
    team.write(ada, name, "A level.\n");
    team.commit_all(ada, "Level " + std::to_string(shipped));
    team.sh(ada, "git push -q origin main");
  };
  auto says = [&](const std::string& words, std::chrono::seconds limit = 60s) {
    return wait_until([&] { return page_text().find(words) != std::string::npos; }, limit);
  };
  auto commits = [&] { return std::stoi(team.sh(bea, "git rev-list --count HEAD")); };
  ship();
  launch({bea.string()});
  ASSERT_TRUE(says("1 new ship to bring in.")) << page_text();
  const std::string born = page_value("born");

  // With no work, ctrl+s and ctrl+shift+s ask for nothing; the look that
  // ctrl+r asks for finds Ada's second ship.
  key("ctrl+s");
  key("ctrl+shift+s");
  ship();
  key("ctrl+r");
  ASSERT_TRUE(says("2 new ships to bring in.")) << page_text();
  ship();
  key("F5");
  ASSERT_TRUE(says("3 new ships to bring in.")) << page_text();
  EXPECT_EQ(page_value("born"), born) << "the page was never loaded again";
  EXPECT_EQ(commits(), 1) << "nothing was saved";

  key("ctrl+shift+l");
  EXPECT_TRUE(wait_until([&] { return fs::exists(bea / "level3.txt"); }, 120s)) << page_text();
  ASSERT_TRUE(says("Up to date.")) << page_text();
  const int brought = commits();

  start_work("Walls");
  team.write(bea, "door.txt", "A door.\n");
  key("ctrl+r");
  ASSERT_TRUE(wait_until([&] { return shows("file-mine-door.txt"); }, 60s)) << page_text();
  key("ctrl+s");
  ASSERT_TRUE(wait_until([&] { return commits() == brought + 1; }, 120s)) << page_text();

  // Two Enters in the save message: one save.
  team.write(bea, "window.txt", "A window.\n");
  key("F5");
  ASSERT_TRUE(wait_until([&] { return shows("file-mine-window.txt"); }, 60s)) << page_text();
  click("message");
  xdotool({"type", "--window", std::to_string(xid()), "Window"});
  ASSERT_TRUE(wait_until([&] { return page_value_of("message") == "Window"; }, 20s));
  xdotool({"key", "--window", std::to_string(xid()), "Return", "Return"});
  ASSERT_TRUE(wait_until([&] { return commits() == brought + 2; }, 120s)) << page_text();
  ASSERT_TRUE(says("What just happened")) << page_text();
  EXPECT_TRUE(wait_until([&] { return shows("footer-state"); }, 60s));
  EXPECT_EQ(team.sh(bea, "git log --format=%s -1"), "Window\n");
  EXPECT_EQ(commits(), brought + 2) << "the second Enter saved nothing more";
  EXPECT_EQ(page_value("born"), born);
}

// Asking the real window to close while work runs: a save held by a
// pre-commit hook until the test lets it go.
class WindowLeaving : public WindowOnGames {
 protected:
  void SetUp() override {
    WindowOnGames::SetUp();
    if (IsSkipped() || HasFailure()) return;
    solo_ = team.lone("solo");
    // A piece of work of the person's own, so that Save saves.
    team.sh(solo_, "git checkout -q -b ada/gate");
    team.write(solo_, "gate.gd", "extends Node\n");
    const fs::path hook = solo_ / ".git" / "hooks" / "pre-commit";
    fs::create_directories(hook.parent_path());
    testing::ScratchFolder::write_file(hook, "#!/bin/sh\ntouch " + testing::shell_quote((home / "began").string()) +
                                                 "\nwhile [ ! -e " + testing::shell_quote((home / "let-go").string()) +
                                                 " ]; do sleep 0.05; done\n");
    fs::permissions(hook, fs::perms::owner_all);
  }
  void TearDown() override {
    // A held save never outlives the test.
    testing::ScratchFolder::write_file(home / "let-go", "");
    WindowOnGames::TearDown();
  }

  // What the window manager sends when the window's close button is
  // pressed: the window's own close request, which it may refuse.
  void ask_to_close() const {
    ::setenv("XAUTHORITY", xauthority_.c_str(), 1);
    Display* display = XOpenDisplay(display_name_.c_str());
    ASSERT_NE(display, nullptr);
    // A window gone meanwhile is the test's failure to report, not a reason
    // to end the test program.
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<::Window>(xid());
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, static_cast<::Window>(xid()), False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
  }

  // Launches on the game and starts a save that the hook holds.
  void save_held() {
    launch({solo_.string()});
    ASSERT_TRUE(wait_until([&] { return page_text().find("1 file has changes") != std::string::npos; }, 60s)) << page_text();
    click("save");
    ASSERT_TRUE(wait_until([&] { return fs::exists(home / "began"); }, 60s)) << page_text();
  }

  std::optional<int> ended_with(std::chrono::seconds limit) {
    auto status = process::wait_until(*app_, std::chrono::steady_clock::now() + limit);
    if (!status || !*status) return std::nullopt;
    app_.reset();
    return (*status)->code();
  }

  fs::path solo_;
};

TEST_F(WindowLeaving, ACloseDuringASaveAsksOnceAndTheWindowStays) {
  ASSERT_NO_FATAL_FAILURE(save_held());
  ask_to_close();
  ASSERT_TRUE(wait_until([&] { return page_text().find("Still saving…") != std::string::npos; }, 30s)) << page_text();
  ask_to_close();
  // Events come in the order they were sent: had the second close opened
  // a second dialog, it would still stand after "Keep open" closed one.
  click("keep-open");
  EXPECT_TRUE(wait_until([&] { return !shows("keep-open"); }, 30s)) << page_text();
  EXPECT_FALSE(shows("dialog-0"));
  ask_to_close();
  ASSERT_TRUE(wait_until([&] { return shows("keep-open"); }, 30s)) << "a later close asks again\n" << page_text();
  testing::ScratchFolder::write_file(home / "let-go", "");
  EXPECT_TRUE(wait_until([&] { return !shows("keep-open") && shows("footer-state"); }, 60s))
      << "the save ended: the question answers itself\n" << page_text();
  EXPECT_TRUE(app_ && !ended_with(std::chrono::seconds(0))) << "the window never closes by itself";
  ask_to_close();
  EXPECT_EQ(ended_with(std::chrono::seconds(30)), 0) << "with nothing going on the window closes at once";
}

TEST_F(WindowLeaving, CtrlQDuringASaveAsksAsTheWindowsCloseDoes) {
  ASSERT_NO_FATAL_FAILURE(save_held());
  key("ctrl+q");
  ASSERT_TRUE(
      wait_until([&] { return page_text().find("Still saving…") != std::string::npos; }, 30s))
      << page_text();
  EXPECT_TRUE(app_ && !ended_with(std::chrono::seconds(0))) << "the window stays while it asks";
  testing::ScratchFolder::write_file(home / "let-go", "");
  EXPECT_TRUE(wait_until([&] { return !shows("keep-open") && shows("footer-state"); }, 60s))
      << page_text();
  key("ctrl+q");
  EXPECT_EQ(ended_with(std::chrono::seconds(30)), 0)
      << "with nothing going on Ctrl+Q quits at once";
}

TEST_F(WindowLeaving, QuitAnywayEndsTheApplicationAtOnce) {
  ASSERT_NO_FATAL_FAILURE(save_held());
  ask_to_close();
  click("quit-anyway");
  EXPECT_EQ(ended_with(std::chrono::seconds(30)), 0) << platform::read_file(home / "app.log").value_or("");
}

}  // namespace
}  // namespace tarnel::app
