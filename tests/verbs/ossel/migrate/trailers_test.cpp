#include "verbs/ossel/migrate/trailers.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/scratch_folder.h"

namespace tarnel::verbs::ossel::migrate {
namespace {

using testing::ScratchFolder;
using testing::shell_quote;

TEST(Trailer, TakesTheLastMatchingLine) {
  EXPECT_EQ(trailer("Subject\n\nTarnel-Branch: a\nTarnel-Branch: b\n", "Tarnel-Branch"), "b");
  EXPECT_EQ(trailer("Subject\n\nTarnel-Branch: a\nTarnel-Agent: x", "Tarnel-Branch"), "a");
  EXPECT_EQ(trailer("Tarnel-Branch:   spaced out \t", "Tarnel-Branch"), "spaced out");
  // Any line of the message counts, not only the last paragraph.
  EXPECT_EQ(trailer("S\n\nTarnel-Undo: abc\n\nLater text.", "Tarnel-Undo"), "abc");
}

TEST(Trailer, RefusesLinesThatOnlyLookAlike) {
  const char* key = "Tarnel-Branch";
  for (const char* message : {
           "S\n\nTarnel-Branch:b",            // no space after the colon
           "S\n\nTarnel-Branch : b",          // a space before the colon
           "S\n\ntarnel-branch: b",           // another case
           "S\n\nTarnel-Branch:",             // the key and a colon alone
           "S\n\nTarnel-Branch-Extra: b",     // a longer key
           "S\n\n Tarnel-Branch: b",          // an indented line
           "",
       }) {
    EXPECT_EQ(trailer(message, key), std::nullopt) << message;
  }
}

TEST(Trailer, BlankLastValueHidesEarlierLines) {
  EXPECT_EQ(trailer("S\n\nTarnel-Agent: bot\nTarnel-Agent:    \n", "Tarnel-Agent"), std::nullopt);
  EXPECT_EQ(trailer("S\n\nTarnel-Agent: bot\nTarnel-Agent: \u3000", "Tarnel-Agent"), std::nullopt);
}

TEST(Trailer, CarriageReturnsAreNotPartOfTheValue) {
  EXPECT_EQ(trailer("S\r\n\r\nTarnel-Branch: x\r\nTarnel-Agent: y\r\n", "Tarnel-Branch"), "x");
  EXPECT_EQ(trailer("S\r\n\r\nTarnel-Branch: x\r\nTarnel-Agent: y\r\n", "Tarnel-Agent"), "y");
  EXPECT_EQ(trailer("S\r\n\r\nTarnel-Branch: x\r", "Tarnel-Branch"), "x");
}

TEST(PiecesInProgress, CountsPieces) {
  EXPECT_EQ(pieces_in_progress(3), "3 pieces of work in progress");
  EXPECT_EQ(pieces_in_progress(1), "1 piece of work in progress");
  EXPECT_EQ(pieces_in_progress(0), "0 pieces of work in progress");
}

TEST(TrimLeading, CutsAtNulAndDropsLeadingLineFeeds) {
  using namespace std::literals;
  const std::string bytes = "\0\n:100644 100644 aa bb M\0a.txt\0\n\n:000000 100644 00 cc A\0b\0"s;
  std::string_view raw = bytes;
  std::vector<std::string> pieces;
  while (auto piece = trim_leading(raw)) pieces.emplace_back(*piece);
  EXPECT_EQ(pieces, (std::vector<std::string>{"", ":100644 100644 aa bb M", "a.txt", ":000000 100644 00 cc A", "b"}));

  std::string_view only_line_feeds = "\n\n";
  EXPECT_EQ(trim_leading(only_line_feeds), std::nullopt);
  std::string_view last_without_nul = "tail";
  EXPECT_EQ(trim_leading(last_without_nul), "tail");
  EXPECT_EQ(trim_leading(last_without_nul), std::nullopt);
  const std::string with_line_feed = "\nname\0"s;
  std::string_view path_with_line_feed = with_line_feed;
  EXPECT_EQ(next_piece(path_with_line_feed), "\nname");
}

// One record of the history as git prints it with kLogArguments.
struct LogRecord {
  std::string hash, parents, author, email, time, message;
  std::set<std::string> changes;  // "status path"
};

std::vector<LogRecord> read_log(const std::filesystem::path& repo) {
  std::string line = "git -C " + shell_quote(repo.string());
  for (std::string_view argument : kLogArguments) line += " " + shell_quote(argument);
  const std::string output = testing::shell_output(line);
  std::vector<LogRecord> records;
  std::size_t at = output.find('\x01');
  while (at != std::string::npos) {
    const std::size_t next = output.find('\x01', at + 1);
    const std::string_view record = std::string_view(output).substr(at + 1, next == std::string::npos ? next : next - at - 1);
    const std::size_t end = record.find('\x02');
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i < 5; ++i) {
      const std::size_t sep = record.find('\x1f', start);
      fields.emplace_back(record.substr(start, sep - start));
      start = sep + 1;
    }
    LogRecord r{fields[0], fields[1], fields[2], fields[3], fields[4], std::string(record.substr(start, end - start)), {}};
    std::string_view raw = record.substr(end + 1);
    while (auto piece = trim_leading(raw)) {
      if (!piece->starts_with(':')) continue;
      const std::string_view header = *piece;
      const std::string status(header.substr(header.rfind(' ') + 1));
      const auto path = next_piece(raw);
      if (!path) break;
      r.changes.insert(status + " " + std::string(*path));
    }
    records.push_back(std::move(r));
    at = next;
  }
  return records;
}

class HistoryRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_reproducible_git();
    if (testing::run_shell("git --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
  }

  void git(const std::string& arguments) {
    ASSERT_EQ(testing::run_shell("cd " + shell_quote(repo_.path().string()) + " && git " + arguments + " > /dev/null 2>&1"), 0)
        << arguments;
  }
  void commit_with(const std::string& message) {
    repo_.write(".git/test-message", message);
    git("commit -q --cleanup=verbatim -F .git/test-message");
  }

  ScratchFolder repo_;
};

TEST_F(HistoryRecords, ReadsBackWhatGitPrints) {
  git("init -q -b main");
  repo_.write("a.txt", "one\n");
  repo_.write("\nlead.txt", "a name that begins with a line feed\n");
  repo_.write("sp ace.txt", "x\n");
  git("add -A");
  commit_with("Root one\n\nTarnel-Branch: first\n");

  git("checkout -q -b side");
  repo_.write("a.txt", "two\n");
  git("rm -q 'sp ace.txt'");
  git("add -A");
  commit_with("Side work\n\nTarnel-Branch: a\nTarnel-Branch: b\n");

  git("checkout -q main");
  repo_.write("b.bin", std::string("\0\1\2", 3));
  git("add -A");
  commit_with("Main work\r\n\r\nBody line\r\n\r\nTarnel-Agent: robot\r\nTarnel-Undo: 0123abc\r\n");
  git("merge -q --no-ff side -m 'Merge side' -m 'Tarnel-Branch: side'");

  git("checkout -q --orphan other");
  git("rm -q -rf .");
  repo_.write("c.txt", "c\n");
  git("add -A");
  commit_with("Root two");
  git("checkout -q main");
  git("merge -q --allow-unrelated-histories other -m Join");

  const std::vector<LogRecord> records = read_log(repo_.path());
  ASSERT_EQ(records.size(), 6u);

  std::map<std::string, const LogRecord*> by_subject;
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const LogRecord& r = records[i];
    by_subject[r.message.substr(0, r.message.find_first_of("\r\n"))] = &r;
    position[r.hash] = i;
    EXPECT_EQ(r.hash.size(), 40u);
    EXPECT_EQ(r.author, "Ada Maker");
    EXPECT_EQ(r.email, "ada@example.com");
    EXPECT_EQ(r.time, "1709294400");
  }
  // Parents come before their children.
  for (const LogRecord& r : records) {
    std::string_view parents = r.parents;
    while (!parents.empty()) {
      const std::string parent(parents.substr(0, parents.find(' ')));
      parents.remove_prefix(std::min(parents.size(), parent.size() + 1));
      EXPECT_LT(position.at(parent), position.at(r.hash));
    }
  }
  ASSERT_EQ(by_subject.size(), 6u);

  const LogRecord& root = *by_subject.at("Root one");
  EXPECT_EQ(root.parents, "");
  EXPECT_EQ(root.changes, (std::set<std::string>{"A a.txt", "A \nlead.txt", "A sp ace.txt"}));
  EXPECT_EQ(trailer(root.message, "Tarnel-Branch"), "first");

  const LogRecord& side = *by_subject.at("Side work");
  EXPECT_EQ(side.changes, (std::set<std::string>{"M a.txt", "D sp ace.txt"}));
  EXPECT_EQ(trailer(side.message, "Tarnel-Branch"), "b");

  const LogRecord& main_work = *by_subject.at("Main work");
  EXPECT_EQ(main_work.message, "Main work\r\n\r\nBody line\r\n\r\nTarnel-Agent: robot\r\nTarnel-Undo: 0123abc\r\n");
  EXPECT_EQ(main_work.changes, std::set<std::string>{"A b.bin"});
  EXPECT_EQ(trailer(main_work.message, "Tarnel-Agent"), "robot");
  EXPECT_EQ(trailer(main_work.message, "Tarnel-Undo"), "0123abc");
  EXPECT_EQ(trailer(main_work.message, "Tarnel-Branch"), std::nullopt);

  const LogRecord& merge = *by_subject.at("Merge side");
  EXPECT_EQ(merge.parents.size(), 81u);
  EXPECT_EQ(merge.changes, (std::set<std::string>{"M a.txt", "D sp ace.txt"}));
  EXPECT_EQ(trailer(merge.message, "Tarnel-Branch"), "side");

  const LogRecord& root_two = *by_subject.at("Root two");
  EXPECT_EQ(root_two.parents, "");
  EXPECT_EQ(root_two.changes, std::set<std::string>{"A c.txt"});
  EXPECT_EQ(by_subject.at("Join")->changes, std::set<std::string>{"A c.txt"});
}

}  // namespace
}  // namespace tarnel::verbs::ossel::migrate
