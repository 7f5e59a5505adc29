// The desktop shell's costs under Xvfb, each printed as ours, the
// reference and their ratio:
//   - first paint: from starting `tarnel-app` to its first frame on the
//     page (compositing off), against the 1.1 s a trial of this design took;
//   - the patch round trip of a 2,000-element page: a changed view asked
//     for, until the page says the patches are applied (goal: 10 ms);
//   - idle memory: the proportional set size of the program and its page's
//     processes once the window has settled, against the trial's 270 MB;
//   - a keystroke to its redraw: a bound key typed into the window with
//     xdotool until the page has applied the frame it caused, against the
//     16 ms of one frame (xdotool's own start is in the figure);
//   - the look at a large repository, next to the bare git commands it runs
//     (goal: at most 1.1 times theirs): the time git itself was running
//     during the same look, overlapping runs counted once. 10,000 files by
//     default; TARNEL_BENCH_FULL=1 makes it 100,000.
// First paint and memory are also taken with GTK drawing through cairo
// (unless GSK_RENDERER is set already), beside GTK's default renderer.
// Names of measures (first_paint, patch_round_trip, keystroke, idle_pss, look) run
// only those. Without a display it starts itself again under xvfb-run.
#include <gtk/gtk.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "app/page/page.h"
#include "app/ui/screen.h"
#include "app/work/work.h"
#include "platform/file_io.h"
#include "process/process.h"
#include "tools/tools.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace process = tarnel::process;
namespace ui = tarnel::app::ui;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void report(const char* what, double ours, double reference, const char* unit) {
  std::printf("%-40s ours %10.2f %-3s reference %10.2f %-3s ratio %.3f\n", what, ours, unit, reference, unit,
              ours / reference);
  std::fflush(stdout);
}

fs::path scratch() {
  std::string name = (fs::temp_directory_path() / "tarnel-shell-bench-XXXXXX").string();
  if (!::mkdtemp(name.data())) std::abort();
  return name;
}

void remove_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// A home of its own for each start, as a first start on a fresh account.
process::Command app_command(const fs::path& home, const fs::path& probe) {
  for (const char* sub : {"home", "config", "data", "cache", "runtime"}) fs::create_directories(home / sub);
  fs::permissions(home / "runtime", fs::perms::owner_all);
  process::Command command;
  command.program = TARNEL_APP_PROGRAM;
  command.set_env("HOME", (home / "home").string()).set_env("XDG_CONFIG_HOME", (home / "config").string());
  command.set_env("XDG_DATA_HOME", (home / "data").string()).set_env("XDG_CACHE_HOME", (home / "cache").string());
  command.set_env("XDG_RUNTIME_DIR", (home / "runtime").string());
  command.set_env("NO_AT_BRIDGE", "1").set_env("GTK_A11Y", "none");
  command.set_env("TARNEL_APP_PROBE", probe.string());
  command.set_env("TARNEL_CRASH_ALERT", "/bin/true");
  return command;
}

// `renderer`, when given, is the GTK renderer the window draws with.
std::optional<process::Child> start_app(const fs::path& home, const fs::path& probe, const char* renderer) {
  process::Command command = app_command(home, probe);
  if (renderer) command.set_env("GSK_RENDERER", renderer);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  auto child = process::Child::start(command, null_fd, null_fd, null_fd);
  ::close(null_fd);
  if (!child) return std::nullopt;
  return std::move(*child);
}

bool wait_for(const fs::path& file, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!fs::exists(file)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void first_paint(const char* renderer, const char* what) {
  std::vector<double> times;
  for (int run = 0; run < 5; ++run) {
    const fs::path home = scratch();
    const auto started = Clock::now();
    auto app = start_app(home, home / "probe.json", renderer);
    // The probe is written once the page has applied its first frame.
    const bool shown = app && wait_for(home / "probe.json", 60s);
    const auto took = Clock::now() - started;
    if (app) process::stop(*app);
    remove_folder(home);
    if (!shown) {
      std::printf("first paint: the window showed nothing within 60 s\n");
      return;
    }
    times.push_back(millis(took));
  }
  report(what, median(times), 1100, "ms");
}

// One line of /proc/<pid>/smaps_rollup ("Pss", "Rss"), in kB.
long rollup_kb(pid_t pid, const std::string& name) {
  auto text = tarnel::platform::read_file("/proc/" + std::to_string(pid) + "/smaps_rollup");
  if (!text) return 0;
  const auto at = text->find("\n" + name + ":");
  return at == std::string::npos ? 0 : std::atol(text->c_str() + at + name.size() + 2);
}

// The program and every process below it (the page's web and network
// processes).
std::vector<pid_t> family(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = tarnel::platform::read_file(entry.path() / "stat");
    if (!stat) continue;
    const auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat->substr(close + 2));
    char state;
    pid_t parent;
    rest >> state >> parent;
    children[parent].push_back(std::stoi(name));
  }
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (pid_t child : children[out[i]]) out.push_back(child);
  }
  return out;
}

void idle_pss(const char* renderer, const char* what) {
  const fs::path home = scratch();
  auto app = start_app(home, home / "probe.json", renderer);
  if (!app || !wait_for(home / "probe.json", 60s)) {
    std::printf("idle PSS: the window showed nothing within 60 s\n");
    return;
  }
  std::this_thread::sleep_for(5s);
  long own = 0, total = 0, resident = 0;
  for (pid_t pid : family(app->pid())) {
    const long kb = rollup_kb(pid, "Pss");
    total += kb;
    resident += rollup_kb(pid, "Rss");
    if (pid == app->pid()) own = kb;
  }
  process::stop(*app);
  remove_folder(home);
  report(what, total / 1024.0, 270, "MB");
  std::printf("%-40s %10.2f MB\n", "  of which the program itself", own / 1024.0);
  // Shared pages count in part in the PSS: other programs on the same
  // libraries make it smaller. The resident size does not change with them.
  std::printf("%-40s %10.2f MB\n", "  resident (RSS), all processes", resident / 1024.0);
}

// A page of about 2,000 elements whose rows change by a counter.
class Rows final : public ui::View {
 public:
  int frame = 0;
  ui::Element render() override {
    ui::Element list = ui::scroll("files");
    for (int i = 0; i < 666; ++i) {
      const bool changed = i % 50 == 0;
      list.child(ui::row("row-" + std::to_string(i),
                         {ui::text("name-" + std::to_string(i), "levels/part-" + std::to_string(i) + ".tscn"),
                          ui::text("state-" + std::to_string(i),
                                   changed ? "changed " + std::to_string(frame) : "saved")}));
    }
    return ui::column("root", {std::move(list)});
  }
  void handle(const ui::Event&) override {}
};

void run_until(const std::function<bool()>& done, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
}

// A 480 x 780 window holding the page, once its page has loaded (or a
// minute has passed).
GtkWidget* shown_in_a_window(tarnel::app::page::Page& page) {
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 780);
  gtk_window_set_child(GTK_WINDOW(window), page.widget());
  gtk_window_present(GTK_WINDOW(window));
  run_until([&] { return page.ready(); }, 60s);
  return window;
}

void patch_round_trip() {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GTK_A11Y", "none", 1);
  if (!gtk_init_check()) {
    std::printf("patch round trip: no display\n");
    return;
  }
  Rows rows;
  const auto made = Clock::now();
  auto page = std::make_unique<tarnel::app::page::Page>(rows);
  GtkWidget* window = shown_in_a_window(*page);
  if (!page->ready()) {
    std::printf("patch round trip: the page did not load\n");
    return;
  }
  std::printf("%-40s %10.2f ms\n", "  the 2,000-element page's first frame", millis(Clock::now() - made));
  std::vector<double> times;
  for (int i = 0; i < 200; ++i) {
    ++rows.frame;
    const auto started = Clock::now();
    page->refresh();
    run_until([&] { return page->ready(); }, 10s);
    times.push_back(millis(Clock::now() - started));
  }
  report("patch round trip, 2,000 elements (median)", median(times), 10, "ms");
  page.reset();
  gtk_window_destroy(GTK_WINDOW(window));
}

}  // namespace

// GDK's X11 window id, without X11's headers, whose macros clash with ours.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);
extern "C" GType gdk_x11_display_get_type();

namespace {

// A window that counts the keystrokes bound in its key context.
class Keys final : public ui::View {
 public:
  int pressed = 0;
  std::function<void()> redraw;
  ui::Element render() override {
    return ui::column("root", {ui::text("count", "pressed " + std::to_string(pressed))}).attr("bound", "ctrl-s");
  }
  void handle(const ui::Event& event) override {
    if (event.type != ui::Event::Type::Key || !event.control) return;
    ++pressed;
    redraw();
  }
};

void keystroke_to_redraw() {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GTK_A11Y", "none", 1);
  if (!gtk_init_check() || !G_TYPE_CHECK_INSTANCE_TYPE(gdk_display_get_default(), gdk_x11_display_get_type())) {
    std::printf("keystroke to redraw: no X display\n");
    return;
  }
  Keys keys;
  auto page = std::make_unique<tarnel::app::page::Page>(keys);
  keys.redraw = [&] { page->refresh(); };
  GtkWidget* window = shown_in_a_window(*page);
  if (!page->ready()) {
    std::printf("keystroke to redraw: the page did not load\n");
    return;
  }
  const auto xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
  gtk_widget_grab_focus(page->widget());
  std::vector<double> times, typing;
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int i = 0; i < 60; ++i) {
    const int before = keys.pressed;
    process::Command command;
    command.program = "xdotool";
    command.args = {"key", "--window", std::to_string(xid), "ctrl+s"};
    const auto started = Clock::now();
    auto typed = process::Child::start(command, null_fd, null_fd, null_fd);
    if (!typed) break;
    run_until([&] { return keys.pressed > before && page->ready(); }, 10s);
    const auto took = Clock::now() - started;
    process::wait_until(*typed, Clock::now() + 10s);
    if (keys.pressed == before) break;
    times.push_back(millis(took));
    // xdotool alone, the same keystroke to a window that is not shown.
    process::Command idle = command;
    idle.args = {"key", "--window", "0", "shift"};
    const auto alone = Clock::now();
    if (auto run = process::Child::start(idle, null_fd, null_fd, null_fd)) {
      process::wait_until(*run, Clock::now() + 10s);
      typing.push_back(millis(Clock::now() - alone));
    }
  }
  ::close(null_fd);
  if (times.empty()) {
    std::printf("keystroke to redraw: the keystrokes did not arrive\n");
  } else {
    report("keystroke to redraw (median)", median(times), 16, "ms");
    if (!typing.empty()) std::printf("%-40s %10.2f ms\n", "  of which xdotool's own run, about", median(typing));
  }
  page.reset();
  gtk_window_destroy(GTK_WINDOW(window));
}

// Stands in for git on the PATH while the reference is taken: runs the
// real git as it was asked, with the same input and environment, and notes
// when it started and ended (bash's own clock: no process of its own).
constexpr const char* timing_git = R"(#!/bin/bash
start=$EPOCHREALTIME
"$TARNEL_BENCH_REAL_GIT" "$@"
status=$?
echo "$start $EPOCHREALTIME $*" >> "$TARNEL_BENCH_GIT_TIMES"
exit $status
)";

// The time git was running, counting overlapping runs once.
struct GitTime {
  double millis = 0;
  std::vector<std::string> commands;
};

GitTime git_time(const fs::path& times) {
  std::vector<std::pair<double, double>> spans;
  GitTime out;
  std::ifstream in(times);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    double from = 0, to = 0;
    words >> from >> to;
    spans.emplace_back(from, to);
    std::string rest;
    std::getline(words, rest);
    out.commands.push_back(rest);
  }
  std::sort(spans.begin(), spans.end());
  double covered_to = 0;
  for (const auto& [from, to] : spans) {
    const double begin = std::max(from, covered_to);
    if (to > begin) out.millis += (to - begin) * 1000;
    covered_to = std::max(covered_to, to);
  }
  return out;
}

void git(const fs::path& folder, const std::vector<std::string>& args) {
  process::Command command;
  command.program = "git";
  command.args = args;
  command.in_folder(folder);
  auto ran = process::capture_apart(command, 600s);
  if (!ran || ran->exit_code != 0) {
    std::fprintf(stderr, "git %s failed: %s\n", args.empty() ? "" : args[0].c_str(), ran ? ran->stderr_bytes.c_str() : "");
    std::exit(1);
  }
}

fs::path large_repository(const fs::path& home, int files) {
  const fs::path repo = home / "game";
  fs::create_directories(repo);
  git(repo, {"init", "-q", "-b", "main"});
  git(repo, {"config", "user.name", "Bench"});
  git(repo, {"config", "user.email", "bench@example.com"});
  // A packing started in the background by one run would slow the next.
  git(repo, {"config", "gc.auto", "0"});
  git(repo, {"config", "maintenance.auto", "false"});
  for (int i = 0; i < files; ++i) {
    const fs::path file = repo / ("part-" + std::to_string(i / 1000)) / ("file-" + std::to_string(i) + ".txt");
    if (i % 1000 == 0) fs::create_directories(file.parent_path());
    std::ofstream(file) << "line " << i << "\n";
  }
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "Start"});
  // A few changes, as a working day leaves them.
  for (int i = 0; i < 20; ++i) std::ofstream(repo / "part-0" / ("file-" + std::to_string(i) + ".txt")) << "changed\n";
  for (int i = 0; i < 5; ++i) std::ofstream(repo / ("new-" + std::to_string(i) + ".txt")) << "new\n";
  return repo;
}

void look_at_large_repository() {
  const char* full = std::getenv("TARNEL_BENCH_FULL");
  const int files = full && *full && std::string_view(full) != "0" ? 100000 : 10000;
  const fs::path home = scratch();
  const fs::path repo = large_repository(home, files);
  namespace work = tarnel::app::work;

  // The reference: the git commands of the same look, as they ran.
  const fs::path shim = home / "timing-bin";
  fs::create_directories(shim);
  std::ofstream(shim / "git") << timing_git;
  fs::permissions(shim / "git", fs::perms::owner_all);
  const std::string real_git = tarnel::tools::git().string();
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("TARNEL_BENCH_REAL_GIT", real_git.c_str(), 1);

  std::vector<double> ours, bare;
  GitTime last;
  for (int run = 0; run < 8; ++run) {
    const auto started = Clock::now();
    auto outcome = work::run_with(repo, work::Looking{});
    const double took = millis(Clock::now() - started);
    if (outcome.problem) {
      std::printf("look: %s\n", outcome.problem->message.c_str());
      return;
    }
    const fs::path times = home / ("times-" + std::to_string(run));
    ::setenv("TARNEL_BENCH_GIT_TIMES", times.c_str(), 1);
    ::setenv("PATH", (shim.string() + ":" + path).c_str(), 1);
    work::run_with(repo, work::Looking{});
    ::setenv("PATH", path.c_str(), 1);
    last = git_time(times);
    // The first of each warms the caches.
    if (run == 0) continue;
    ours.push_back(took);
    bare.push_back(last.millis);
  }
  remove_folder(home);
  char what[64];
  std::snprintf(what, sizeof what, "look at %d files vs its git (x%zu)", files, last.commands.size());
  report(what, median(ours), median(bare), "ms");
  std::printf("%-40s ratio goal 1.100\n", "");
  if (std::getenv("TARNEL_BENCH_VERBOSE")) {
    for (const auto& command : last.commands) std::printf("  git%s\n", command.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if ((!display || !*display) && !std::getenv("TARNEL_BENCH_UNDER_XVFB")) {
    ::setenv("TARNEL_BENCH_UNDER_XVFB", "1", 1);
    std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                            const_cast<char*>("-screen 0 1920x1080x24 -nolisten tcp"), argv[0]};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("xvfb-run", args.data());
    std::printf("no display, and xvfb-run could not be started: only the look is timed\n");
  }
  // Other work on the machine shows in every figure here.
  if (auto load = tarnel::platform::read_file("/proc/loadavg")) {
    std::printf("load average: %s", load->c_str());
  }
  // Names of measures pick some; flags meant for the other benchmarks
  // (TARNEL_BENCH_ARGS) are passed over.
  std::set<std::string> only;
  for (int i = 1; i < argc; ++i) {
    if (!std::string_view(argv[i]).starts_with("-")) only.insert(argv[i]);
  }
  auto wanted = [&](const char* name) { return only.empty() || only.count(name); };
  // GTK's own renderer (GL, in software where there is no GPU), and
  // cairo's, which a window with compositing off may be better off with.
  const bool renderer_chosen = std::getenv("GSK_RENDERER") != nullptr;
  if (wanted("first_paint")) {
    first_paint(nullptr, "first paint (median of 5)");
    if (!renderer_chosen) first_paint("cairo", "  the same, GTK drawing with cairo");
  }
  if (wanted("patch_round_trip")) patch_round_trip();
  if (wanted("keystroke")) keystroke_to_redraw();
  if (wanted("idle_pss")) {
    idle_pss(nullptr, "idle PSS, program and page processes");
    if (!renderer_chosen) idle_pss("cairo", "  the same, GTK drawing with cairo");
  }
  if (wanted("look")) look_at_large_repository();
  return 0;
}
