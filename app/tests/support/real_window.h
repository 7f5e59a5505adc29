#pragma once
// The application in its real WebKitGTK window on an X display of its own
// (Xvfb through xvfb-run), with a HOME and XDG folders of its own, driven
// with xdotool by the element ids its probe file reports.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.h"
#include "platform/file_io.h"
#include "process/process.h"
#include "support/scratch_folder.h"

namespace tarnel::app::real_window {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline bool installed(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

inline std::unique_ptr<process::Child> start(const process::Command& command, const fs::path& log) {
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  auto child = process::Child::start(command, in, out, out);
  ::close(in);
  ::close(out);
  if (!child) return nullptr;
  return std::make_unique<process::Child>(std::move(*child));
}

// One X display for as long as it lives; empty `name()` when Xvfb or
// xdotool is missing or the display never came up.
class Display {
 public:
  Display() {
    if (!installed("xvfb-run") || !installed("xdotool")) return;
    const fs::path said = folder_ / "display";
    process::Command command = process::shell(
        "exec xvfb-run -a -s '-screen 0 1920x1080x24 -nolisten tcp' sh -c "
        "'echo \"$DISPLAY $XAUTHORITY\" > \"$0.part\" && mv \"$0.part\" \"$0\" && exec sleep 100000' " +
        said.string());
    server_ = start(command, folder_ / "xvfb.log");
    if (!server_ || !wait_until([&] { return fs::exists(said); }, 30s)) return;
    const auto text = platform::read_file(said).value_or("");
    const auto space = text.find(' ');
    if (space == std::string::npos) return;
    name_ = text.substr(0, space);
    xauthority_ = text.substr(space + 1, text.find('\n') - space - 1);
  }
  ~Display() {
    if (server_) process::stop(*server_);
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  const std::string& name() const { return name_; }
  const std::string& xauthority() const { return xauthority_; }

 private:
  tarnel::testing::ScratchFolder folder_;
  std::unique_ptr<process::Child> server_;
  std::string name_;
  std::string xauthority_;
};

// A suite of tests in the real window: one display on Xvfb for the whole
// suite. A test without one is skipped, and fails under CI, where the
// display's tools must be there. A suite's own SetUp calls this one first
// and goes on only when the test neither skipped nor failed.
class WindowSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new Display(); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    if (display_->name().empty()) {
      if (std::getenv("CI")) FAIL() << "xvfb-run and xdotool are needed";
      GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    }
  }

  bool window_ready() const { return !IsSkipped() && !HasFailure(); }

  static inline Display* display_ = nullptr;
};

class App {
 public:
  App(const Display& display, const fs::path& home) : display_(display), home_(home) {}
  ~App() {
    if (app_) quit();
  }
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Starts the program on `args` and waits for its window; false (with the
  // log in `why`) when it never showed.
  bool launch(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
              std::string& why) {
    fs::create_directories(home_ / "runtime");
    fs::permissions(home_ / "runtime", fs::perms::owner_all);
    fs::remove(probe_path());
    env_ = env;
    process::Command command;
    command.program = TARNEL_APP_PROGRAM;
    command.args = args;
    command.set_env("TARNEL_APP_PROBE", probe_path().string());
    command.set_env("TARNEL_CRASH_ALERT", "/bin/true");
    app_ = start(with_display(command), home_ / "app.log");
    if (app_ && wait_until([&] { return probe() && probe()->get("window"); }, 60s)) return true;
    why = log();
    return false;
  }

  // Quits as a person does (Ctrl+Q); whether the program then ended well.
  bool quit() {
    if (!app_) return true;
    key("ctrl+q");
    auto status = process::wait_until(*app_, std::chrono::steady_clock::now() + 20s);
    const bool ended = status && *status && (*status)->code() == 0;
    if (!status || !*status) process::stop(*app_);
    app_.reset();
    return ended;
  }

  std::string log() const { return platform::read_file(home_ / "app.log").value_or(""); }

  std::string text() const {
    auto page = this->page();
    return page ? std::string(page->get("text")->as_str().value_or("")) : "";
  }

  bool shows(const std::string& id) const {
    auto page = this->page();
    return page && page->get("rects") && page->get("rects")->get(id);
  }

  bool says(const std::string& words, std::chrono::milliseconds limit) const {
    return wait_until([&] { return text().find(words) != std::string::npos; }, limit);
  }

  // Clicks the middle of an element once it shows and stays put (a panel
  // appearing above it moves it); false when it never did.
  bool click(const std::string& id) {
    std::string last;
    const bool still = wait_until(
        [&] {
          const std::string now = rect_text(id);
          if (now.empty() || now != last) {
            last = now;
            std::this_thread::sleep_for(300ms);
            return false;
          }
          return true;
        },
        60s);
    if (!still) return false;
    auto page = this->page();
    const auto& rect = *page->get("rects")->get(id)->if_array();
    auto number = [](const Json& n) { return std::stod(n.to_string()); };
    const int x = static_cast<int>(number(rect[0]) + number(rect[2]) / 2);
    const int y = static_cast<int>(number(rect[1]) + number(rect[3]) / 2);
    return xdotool({"mousemove", "--window", std::to_string(xid()), std::to_string(x), std::to_string(y), "click", "1"});
  }

  // Clicks `id` until `took` holds. A button the view draws disabled while
  // it is busy with a look of its own ignores a click, as it would a
  // person's, who would click again.
  bool click_until(const std::string& id, const std::function<bool()>& took, int tries = 6) {
    for (int i = 0; i < tries; ++i) {
      if (!click(id)) return took();
      if (wait_until(took, 10s)) return true;
    }
    return false;
  }

  bool key(const std::string& keys) { return xdotool({"key", "--window", std::to_string(xid()), keys}); }

  // Moves the pointer to a point of the window, off whatever it hovered.
  bool point_at(int x, int y) {
    return xdotool(
        {"mousemove", "--window", std::to_string(xid()), std::to_string(x), std::to_string(y)});
  }

  // Makes the window `width` × `height` as a person dragging its edge
  // would, and waits until the page has laid itself out at that width and
  // stays put (a new width may bring a frame of another layout); false
  // when it never did.
  bool resize(int width, int height) {
    if (!xdotool({"windowsize", std::to_string(xid()), std::to_string(width), std::to_string(height)}))
      return false;
    const bool wide = wait_until(
        [&] {
          auto bar = rect("title-bar");
          return bar && static_cast<int>((*bar)[2]) == width;
        },
        30s);
    std::string last;
    return wide && wait_until(
                       [&] {
                         auto page = this->page();
                         const std::string now = page && page->get("rects") ? page->get("rects")->to_string() : "";
                         if (now.empty() || now != last) {
                           last = now;
                           std::this_thread::sleep_for(300ms);
                           return false;
                         }
                         return true;
                       },
                       30s);
  }

  // Types `words` into the input `id` as a person would, clicking it first;
  // again when a frame moved it from under the click, so the keys went
  // elsewhere.
  bool fill(const std::string& id, const std::string& words) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!click(id)) return false;
      key("ctrl+a");
      key("BackSpace");
      type(words);
      if (wait_until([&] { return value(id) == words; }, 20s)) return true;
    }
    return false;
  }

  // Types as a person does, into whatever holds the keyboard.
  bool type(const std::string& words) {
    return xdotool({"type", "--window", std::to_string(xid()), words});
  }

  // The text of an input as the page shows it; empty when it is not there.
  std::string value(const std::string& id) const {
    auto page = this->page();
    const Json* values = page ? page->get("values") : nullptr;
    const Json* value = values ? values->get(id) : nullptr;
    return value ? std::string(value->as_str().value_or("")) : "";
  }

  // The element that has the keyboard; empty for none.
  std::string focused() const {
    auto page = this->page();
    const Json* focused = page ? page->get("focused") : nullptr;
    return focused ? std::string(focused->as_str().value_or("")) : "";
  }

  // An element's words, the order their characters stand in on the screen
  // left to right, and their order on a plain line; nothing when it is
  // not there.
  std::optional<std::vector<std::string>> drawn(const std::string& id) const {
    auto page = this->page();
    const Json* all = page ? page->get("drawn") : nullptr;
    const Json* one = all ? all->get(id) : nullptr;
    if (!one) return std::nullopt;
    std::vector<std::string> out;
    for (const char* part : {"words", "drawn", "plain"}) {
      const Json* value = one->get(part);
      if (!value || !value->as_str()) return std::nullopt;
      out.emplace_back(*value->as_str());
    }
    return out;
  }

  // The elements that show a tooltip when pointed at.
  std::vector<std::string> titled() const {
    auto page = this->page();
    const Json* all = page ? page->get("titled") : nullptr;
    std::vector<std::string> out;
    if (all && all->if_array())
      for (const auto& id : *all->if_array()) out.emplace_back(id.as_str().value_or(""));
    return out;
  }

  // The windows drawn over the display besides the program's own: its
  // tooltips and popovers, which the window's own screenshot leaves out.
  int popups() const {
    process::Command command;
    command.program = "xwininfo";
    command.args = {"-root", "-children"};
    auto ran = process::capture_apart(with_display(command), std::chrono::seconds(20));
    if (!ran || ran->exit_code != 0) return -1;
    char own[32];
    std::snprintf(own, sizeof own, "0x%llx ", static_cast<unsigned long long>(xid()));
    int count = 0;
    std::size_t at = 0;
    const std::string& listed = ran->stdout_bytes;
    while (at < listed.size()) {
      std::size_t end = listed.find('\n', at);
      if (end == std::string::npos) end = listed.size();
      const std::string line = listed.substr(at, end - at);
      at = end + 1;
      // "     0x20008b "name": ("class" "class")  228x30+247+341  +247+341"
      const std::size_t id = line.find("0x");
      int width = 0, height = 0;
      const std::size_t size = line.rfind(")  ");
      if (id == std::string::npos || size == std::string::npos || line.find(own, id) == id)
        continue;
      if (std::sscanf(line.c_str() + size + 3, "%dx%d", &width, &height) == 2 && width > 1 &&
          height > 1)
        ++count;
    }
    return count;
  }

  // Where an element is in the window: x, y, width and height.
  std::optional<std::vector<double>> rect(const std::string& id) const {
    auto page = this->page();
    const Json* rects = page ? page->get("rects") : nullptr;
    const Json* rect = rects ? rects->get(id) : nullptr;
    if (!rect || !rect->if_array() || rect->if_array()->size() != 4) return std::nullopt;
    std::vector<double> out;
    for (const auto& n : *rect->if_array()) out.push_back(std::stod(n.to_string()));
    return out;
  }

  // The window as it is on the display, as a PNG.
  bool screenshot(const fs::path& png) const {
    process::Command command;
    command.program = "import";
    command.args = {"-window", std::to_string(xid()), png.string()};
    auto ran = process::capture_apart(with_display(command), std::chrono::seconds(30));
    return ran && ran->exit_code == 0 && fs::exists(png);
  }

 private:
  fs::path probe_path() const { return home_ / "probe.json"; }

  std::optional<Json> probe() const {
    auto text = platform::read_file(probe_path());
    if (!text) return std::nullopt;
    auto json = Json::parse(*text);
    if (!json) return std::nullopt;
    return *json;
  }

  std::optional<Json> page() const {
    auto p = probe();
    if (!p || !p->get("page") || !p->get("page")->as_str()) return std::nullopt;
    auto page = Json::parse(*p->get("page")->as_str());
    if (!page) return std::nullopt;
    return *page;
  }

  // Where an element is, as text to compare; empty when it is not shown.
  std::string rect_text(const std::string& id) const {
    auto page = this->page();
    const Json* rects = page ? page->get("rects") : nullptr;
    const Json* rect = rects ? rects->get(id) : nullptr;
    return rect ? rect->to_string() : "";
  }

  std::int64_t xid() const {
    auto p = probe();
    return p && p->get("xid") ? p->get("xid")->as_i64().value_or(0) : 0;
  }

  process::Command with_display(process::Command command) const {
    command.set_env("DISPLAY", display_.name()).set_env("XAUTHORITY", display_.xauthority());
    command.set_env("HOME", (home_ / "home").string()).set_env("XDG_CONFIG_HOME", (home_ / "config").string());
    command.set_env("XDG_DATA_HOME", (home_ / "data").string()).set_env("XDG_CACHE_HOME", (home_ / "cache").string());
    command.set_env("XDG_RUNTIME_DIR", (home_ / "runtime").string());
    // No session bus runs here: without these the page's process waits
    // close to a minute for the accessibility bus before it draws.
    command.set_env("NO_AT_BRIDGE", "1").set_env("GTK_A11Y", "none");
    for (const auto& [name, value] : env_) command.set_env(name, value);
    // The graphics drivers' memory is told apart by the libraries it came
    // through, which only a full unwind reaches.
    const char* leak_options = std::getenv("LSAN_OPTIONS");
    command.set_env("LSAN_OPTIONS", std::string(leak_options ? leak_options : "") + ":fast_unwind_on_malloc=0");
    return command;
  }

  bool xdotool(const std::vector<std::string>& args) const {
    process::Command command;
    command.program = "xdotool";
    command.args = args;
    auto ran = process::capture_apart(with_display(command), std::chrono::seconds(20));
    return ran && ran->exit_code == 0;
  }

  const Display& display_;
  fs::path home_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::unique_ptr<process::Child> app_;
};

}  // namespace tarnel::app::real_window
