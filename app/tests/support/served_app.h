#pragma once
// One running `tarnel-app` serving its page on loopback (TARNEL_APP_SERVE),
// with a home of its own, and headless chromium's screenshots of it.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "process/process.h"
#include "support/gltf_samples.h"
#include "support/scratch_folder.h"

namespace tarnel::app::served {

using tarnel::testing::ScratchFolder;

inline bool installed(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string run_shell(const std::string& line) {
  auto captured = process::capture_apart(process::shell(line), std::chrono::seconds(120));
  if (!captured) return {};
  return captured->stdout_bytes + captured->stderr_bytes;
}

// Only DejaVu Sans, so the screenshots do not change with what else a
// machine has installed; the fontconfig file that chooses it, or none when
// the fonts are missing.
inline std::optional<std::filesystem::path> chosen_fonts(const ScratchFolder& folder) {
  const char* fonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                         "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
  std::filesystem::create_directories(folder / "fonts");
  for (const std::filesystem::path font : fonts) {
    if (!std::filesystem::exists(font)) return std::nullopt;
    std::filesystem::create_symlink(font, folder / "fonts" / font.filename());
  }
  folder.write("fonts.conf", "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n  <dir>" +
                                 (folder / "fonts").string() + "</dir>\n  <cachedir>" + (folder / "fc-cache").string() +
                                 "</cachedir>\n</fontconfig>\n");
  return folder / "fonts.conf";
}

// What headless chromium's screenshots need, or why they cannot be taken:
// node with puppeteer-core in the node tools folder, chromium and
// ImageMagick's `compare`.
inline std::optional<std::string> missing_browser_tools(std::optional<std::filesystem::path>& node_tools) {
  node_tools = tarnel::testing::node_tools_dir();
  const char* chromium = std::getenv("TARNEL_CHROMIUM");
  if (!node_tools || !std::filesystem::exists(*node_tools / "node_modules" / "puppeteer-core") || !installed("node") ||
      !installed(chromium ? chromium : "chromium") || !installed("compare")) {
    return "node, puppeteer-core, chromium and ImageMagick are needed";
  }
  return std::nullopt;
}

// How many pixels of two pictures differ by more than 6 %; -1 when they
// cannot be compared (sizes differ, a file is missing).
inline long differing_pixels(const std::filesystem::path& a, const std::filesystem::path& b) {
  using tarnel::testing::shell_quote;
  auto captured = process::capture_apart(
      process::shell("compare -metric AE -fuzz 6% " + shell_quote(a.string()) + " " + shell_quote(b.string()) + " null:"),
      std::chrono::seconds(60));
  if (!captured || !captured->exit_code || *captured->exit_code > 1) return -1;
  return std::atol(captured->stderr_bytes.c_str());
}


class Served {
 public:
  explicit Served(const std::vector<std::string>& args = {},
                  const std::vector<std::pair<std::string, std::string>>& env = {}) {
    using namespace std::chrono_literals;
    std::filesystem::create_directories(home_ / "home");
    process::Command command;
    command.program = TARNEL_APP_PROGRAM;
    command.args = args;
    command.set_env("TARNEL_APP_SERVE", "1");
    command.set_env("HOME", (home_ / "home").string()).set_env("XDG_CONFIG_HOME", (home_ / "config").string());
    command.set_env("TARNEL_CRASH_ALERT", "/bin/true");
    for (const auto& [name, value] : env) command.set_env(name, value);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = ::open((home_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open((home_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    auto child = process::Child::start(command, in, out, err);
    ::close(in);
    ::close(out);
    ::close(err);
    if (!child) return;
    child_.emplace(std::move(*child));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto said = platform::read_file(home_ / "out").value_or("");
      if (auto end = said.find('\n'); end != std::string::npos) {
        address_ = said.substr(0, end);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  ~Served() {
    if (child_) process::stop(*child_);
  }
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  const std::string& address() const { return address_; }
  std::string log() const { return platform::read_file(home_ / "err").value_or(""); }
  std::string token() const { return address_.substr(address_.rfind('=') + 1); }
  // "http://127.0.0.1:<port>"
  std::string origin() const { return address_.substr(0, address_.find('/', 7)); }
  std::string port() const { return origin().substr(origin().rfind(':') + 1); }
  const std::filesystem::path& home() const { return home_.path(); }

 private:
  ScratchFolder home_;
  std::optional<process::Child> child_;
  std::string address_;
};

}  // namespace tarnel::app::served
