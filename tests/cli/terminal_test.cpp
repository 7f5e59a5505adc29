/*
 * Checks the layer between tarnel's commands and whoever runs them: the wording of progress, the
 * lines and questions of a terminal, and the step that runs an operation inside a game. Each case
 * builds a `Terminal` on chosen descriptors, takes callbacks from its setup or passes it to the
 * in-game helpers, and then reads what arrived at the far end. Pipes stand for a script, a pseudo
 * terminal for a person, and a capture for an agent's tool call. Everything happens on one thread,
 * so input has to be written before the call that reads it, and output is drained afterwards.
 */
#include "cli/terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>

#include "cli/in_game.h"
#include "cli/progress_line.h"
#include "platform/file_io.h"
#include "platform/terminal.h"
#include "support/git_sandbox.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;

// Everything a descriptor holds now, without waiting for more.
std::string drain(int fd) {
  std::string got;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    // Returns once 50 ms pass with nothing to read, so an end that is still open does not block
    // the test. Bytes that come later than that are left for the next call.
    if (::poll(&ready, 1, 50) <= 0 || !(ready.revents & POLLIN)) return got;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

// Owns both ends. The write end stays open while a test drains the read end, so draining stops on
// the quiet time and not on an end of file. What a test writes must fit in the pipe's buffer,
// since nobody reads meanwhile.
struct Pipe {
  platform::UniqueFd read, write;
  Pipe() {
    int fds[2];
    // Close-on-exec keeps these ends out of programs started during the test, which could
    // otherwise hold them open.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
};

Streams streams_on(int in, int out, int err) {
  Streams streams;
  streams.in = in;
  streams.out = out;
  streams.err = err;
  return streams;
}

// In order: total bytes, files done, files in all, bytes done, and whether it is sending.
// 1,000,000 / 1024 is 976.6, shown as 977 KB, and 2,000,000 bytes are about 1.9 MB, shown as 2 MB.
const context::Progress kHalfSent{2'000'000, 1, 2, 1'000'000, true};

TEST(ProgressLine, SaysFilesAndBytesAndFitsTheWidth) {
  EXPECT_EQ(progress_line(kHalfSent, 80), "Sending large files: 1 of 2 files, 977 KB of 2 MB (50%)");
  // Without a total there is no "of" and no percentage. The last field turns the verb to fetching,
  // and a single file is not given a plural.
  EXPECT_EQ(progress_line({std::nullopt, 0, 1, 2048, false}, 80), "Fetching large files: 0 of 1 file, 2 KB");
  EXPECT_EQ(progress_line(kHalfSent, 12), "Sending larg");
}

TEST(ProgressLine, ANamedStepStandsAsItIsAndIsNeverCutInsideACharacter) {
  context::Progress step;
  step.step = "Running the checks: 1 of 3 done";
  EXPECT_EQ(progress_line(step, 80), "Running the checks: 1 of 3 done");
  step.step = "Shipping to main·line";  // "·" is two bytes, the 17th and 18th
  // The width counts bytes. The text before the dot takes 16, so a limit of 17 falls inside the
  // dot and the whole character is dropped; at 18 both of its bytes fit.
  EXPECT_EQ(progress_line(step, 17), "Shipping to main");
  EXPECT_EQ(progress_line(step, 18), "Shipping to main·");
}

// Output into pipes, as when a script runs tarnel: nobody to ask, no
// progress drawn, lines and errors without control characters.
TEST(TerminalOnPipes, SaysPlainLinesAndAsksNobody) {
  Pipe in, out, err;
  Terminal terminal(streams_on(in.read.get(), out.write.get(), err.write.get()));
  context::ContextSetup setup = terminal.setup();
  // The callbacks for questions are left empty, so code must test them before calling. The
  // progress callback is set even here and simply draws nothing.
  EXPECT_FALSE(setup.ask);
  EXPECT_FALSE(setup.confirm);
  ASSERT_TRUE(setup.progress);

  setup.progress(kHalfSent);
  // Just the control bytes go: the escape and the bell vanish, the tab stays, and what followed
  // the escape remains as the plain text `[31m`.
  setup.out("✓ Saved \x1b[31mred\x07 work\tto \"jar\"");
  setup.progress(std::nullopt);
  EXPECT_EQ(drain(out.read.get()), "✓ Saved [31mred work\tto \"jar\"\n");

  // Detail lines both come out four spaces in, though the first had two of its own and the second
  // none. Hints keep their spacing as written, which is how the last one stays indented.
  terminal.complain(TarnelError("Could not ship to main.\x1b]0;title\x07")
                        .details("  ! [rejected] main -> main\nhint: fetch first\n")
                        .hint("Your work is saved and backed up.")
                        .hint("  Then: tarnel ship --pr"));
  EXPECT_EQ(drain(err.read.get()),
            "Could not ship to main.]0;title\n"
            "    ! [rejected] main -> main\n"
            "    hint: fetch first\n"
            "Your work is saved and backed up.\n"
            "  Then: tarnel ship --pr\n");
}

// `person_` is the end where the test types and reads the screen; `program_side_` is the end that
// tarnel sees as its terminal, used for input, output and errors alike.
class TerminalOnPseudoTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pty = platform::open_pseudo_terminal();
    ASSERT_TRUE(pty.has_value()) << pty.error().message();
    person_ = std::move(pty->person);
    device_ = pty->device;
    // `O_NOCTTY` keeps this from becoming the test process's controlling terminal. The descriptor
    // stays open for the whole test, because reading the other end fails on Linux once no program
    // side is open.
    program_side_.reset(platform::open_retrying(device_, O_RDWR | O_NOCTTY));
    ASSERT_TRUE(program_side_.valid());
  }
  Streams streams() {
    const int fd = program_side_.get();
    Streams streams = streams_on(fd, fd, fd);
    // Every call opens a new descriptor and hands over its ownership, so closing it leaves
    // `program_side_` alone. The lambda holds `this`, so the streams must not be used after the
    // fixture is gone.
    streams.open_terminal = [this] {
      return std::expected<platform::UniqueFd, std::error_code>(
          platform::UniqueFd(platform::open_retrying(device_, O_RDWR | O_NOCTTY)));
    };
    return streams;
  }
  void type(std::string_view keys) { ASSERT_FALSE(platform::write_all(person_.get(), keys)); }
  std::string screen() { return drain(person_.get()); }

  platform::UniqueFd person_;
  fs::path device_;
  platform::UniqueFd program_side_;
};

TEST_F(TerminalOnPseudoTerminal, AsksAndConfirmsThroughTheTerminal) {
  Terminal terminal(streams());
  context::ContextSetup setup = terminal.setup();
  ASSERT_TRUE(setup.ask);
  ASSERT_TRUE(setup.confirm);

  // The answer is typed first because `ask` blocks on this same thread; the terminal holds the
  // line until it is read.
  type("Ada Maker\n");
  EXPECT_EQ(setup.ask("What name should your changes be signed with? "), "Ada Maker");
  // Searched for and not compared whole, since the screen can also hold the echo of the typed
  // keys.
  EXPECT_NE(screen().find("What name should your changes be signed with? "), std::string::npos);

  // Spaces around the answer and its case do not matter. An empty line or an unknown word counts
  // as no, so only a clear yes lets something go.
  const std::vector<std::pair<std::string, std::uint8_t>> answers = {
      {"y\n", context::kYes}, {" YES \n", context::kYes}, {"n\n", context::kNo}, {"\n", context::kNo},
      {"maybe\n", context::kNo}};
  for (const auto& [typed, answer] : answers) {
    type(typed);
    EXPECT_EQ(setup.confirm("Let go of it anyway?\x1b[2J"), answer) << typed;
    const std::string shown = screen();
    EXPECT_NE(shown.find("Let go of it anyway?[2J [y/N] "), std::string::npos) << shown;
  }
}

TEST_F(TerminalOnPseudoTerminal, DrawsProgressOnOneLineAndClearsItForSaidLines) {
  Terminal terminal(streams());
  context::ContextSetup setup = terminal.setup();
  setup.progress(kHalfSent);
  // The carriage return goes back to the first column and `\x1b[K` erases to the end of the line,
  // so a shorter text leaves no remains of a longer one.
  EXPECT_EQ(screen(), "\r\x1b[KSending large files: 1 of 2 files, 977 KB of 2 MB (50%)");
  setup.out("• A line between");
  // The drawn line is erased, the said line takes its place, and the last progress is drawn again
  // below it. The terminal itself turns the newline into `\r\n`.
  EXPECT_EQ(screen(),
            "\r\x1b[K• A line between\r\n\r\x1b[KSending large files: 1 of 2 files, 977 KB of 2 MB (50%)");
  setup.progress(std::nullopt);
  EXPECT_EQ(screen(), "\r\x1b[K");
}

// The step every game command takes: a context on the folder's game, the
// operation's lines on standard output, its error on standard error.
TEST(InGame, RunsTheOperationInTheGameOfTheCurrentFolder) {
  TARNEL_REQUIRE_TOOL("git");
  testing::GitSandbox sandbox;
  fs::path repo = sandbox.init("game");
  sandbox.commit_all(repo, "first");
  fs::create_directories(repo / "deep");
  const fs::path before = fs::current_path();
  Pipe out, err;
  Terminal terminal(streams_on(-1, out.write.get(), err.write.get()));

  // The current folder belongs to the whole process, so it is put back before the checks. Starting
  // in a subfolder shows that the game's top folder is found from below.
  fs::current_path(repo / "deep");
  fs::path seen;
  Exit done = in_any_game(terminal, [&](context::Context& game) -> TarnelResult<int> {
    seen = game.folder;
    game.out(game.cmd("start", "\"cookie jar\""));
    // The value is a result and not an exit code: the run still ends as `Done`.
    return 1;
  });
  Exit refused = in_any_game(terminal, [](context::Context&) -> TarnelResult<void> {
    return std::unexpected(TarnelError("Nothing was changed.").hint("Try again."));
  });
  fs::current_path(sandbox.root());
  // The operation would succeed if it ran, so `Failed` has to come from opening the game.
  Exit outside = in_any_game(terminal, [](context::Context&) -> TarnelResult<void> { return {}; });
  fs::current_path(before);

  EXPECT_EQ(done, Exit::Done);
  EXPECT_EQ(seen, fs::canonical(repo));
  EXPECT_EQ(refused, Exit::Failed);
  EXPECT_EQ(outside, Exit::Failed);
  EXPECT_EQ(drain(out.read.get()), "tarnel start \"cookie jar\"\n");
  EXPECT_EQ(drain(err.read.get()),
            "Nothing was changed.\nTry again.\n"
            "This folder is not a git project, so Tarnel has nothing to track here.\n"
            "Run Tarnel from inside your game's project folder.\n");
}

// An agent's tool call: a context in agent mode that asks nobody, even on a
// terminal; its lines, a held refusal's lines and its errors kept in order
// for the answer, and nothing written to any descriptor.
TEST(InGame, ACapturingTerminalKeepsEverythingForAnAgentsCall) {
  TARNEL_REQUIRE_TOOL("git");
  testing::GitSandbox sandbox;
  fs::path repo = sandbox.init("game");
  sandbox.commit_all(repo, "first");
  const fs::path before = fs::current_path();
  Pipe out, err;
  Capture capture;
  std::vector<context::Progress> reports;
  capture.progress = [&](const std::optional<context::Progress>& report) {
    // An empty report means that progress ended, and it is not recorded, so one entry is expected.
    if (report) reports.push_back(*report);
  };
  Streams streams = streams_on(-1, out.write.get(), err.write.get());
  streams.capture = &capture;
  streams.open_terminal = []() -> std::expected<platform::UniqueFd, std::error_code> {
    ADD_FAILURE() << "an agent's call never opens the terminal";
    return std::unexpected(std::make_error_code(std::errc::no_such_device));
  };
  Terminal terminal(streams);
  EXPECT_FALSE(terminal.can_ask());

  fs::current_path(repo);
  struct Asked {
    bool needs_confirmation = false;
  };
  Exit unconfirmed = in_game_confirming(terminal, [&](context::Context& game) -> TarnelResult<Asked> {
    EXPECT_EQ(game.mode, context::Mode::Agent);
    EXPECT_EQ(game.agent, std::optional<std::string>("an agent"));
    EXPECT_EQ(game.confirm("Go ahead?"), context::kNobodyToAsk);
    game.progress(kHalfSent);
    game.out(game.cmd("undo", "abcd --yes", "which: \"abcd\", confirm: true"));
    // This flag alone makes the run end as `Failed`. It adds no complaint, which is why the list
    // later holds just the one from the second call.
    return Asked{true};
  });
  Exit refused = in_any_game(terminal, [](context::Context& game) -> TarnelResult<void> {
    game.out("Looking.");
    return std::unexpected(TarnelError("Nothing was changed.").hint("Try again.").kind(ErrorKind::NeedsPerson));
  });
  fs::current_path(before);

  EXPECT_EQ(unconfirmed, Exit::Failed);
  EXPECT_EQ(refused, Exit::Failed);
  EXPECT_EQ(capture.said, "the \"undo\" tool with which: \"abcd\", confirm: true\nLooking.\n");
  // Stops the test here if the list is empty, before its first entry is read.
  ASSERT_EQ(capture.complaints.size(), 1u);
  EXPECT_EQ(capture.complaints[0].kind(), ErrorKind::NeedsPerson);
  EXPECT_EQ(reports, std::vector<context::Progress>{kHalfSent});
  EXPECT_EQ(drain(out.read.get()), "");
  EXPECT_EQ(drain(err.read.get()), "");
}

}  // namespace
}  // namespace tarnel::cli
