/*
 * Exercises reading objects from one long-lived git process, from the parsing of a header line up
 * to whole contents. The usual course is to start a stream, ask for an object by id, look at the
 * header in the answer, then read as much of the content as wanted. Content travels on the same
 * stream as the headers, so what was left unread must be passed over before the next answer can be
 * found, and the tests leave objects in different states of reading to show that it is.
 */
#include "git/object_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/git_sandbox.h"

namespace tarnel::git {
namespace {

using tarnel::testing::GitSandbox;

// An answer has three outcomes: a header, missing, or neither, which marks a line of the wrong
// shape. Blanks in front and a plus sign before the size are accepted, so "+7" reads as 7. The
// twenty nines are past the largest 64-bit number, 18446744073709551615, and must be refused and
// not wrapped or clamped.
TEST(ObjectAnswer, ReadsHeadersAndRefusesOtherShapes) {
  struct Case {
    std::string line;
    std::optional<ObjectHeader> header;
    bool missing;
  };
  const Case cases[] = {
      {"abc blob 12", ObjectHeader{"blob", 12}, false},
      {"  abc commit +7 ", ObjectHeader{"commit", 7}, false},
      {"abc missing", std::nullopt, true},
      {"abc blob", std::nullopt, false},
      {"abc blob 12 extra", std::nullopt, false},
      {"abc blob -1", std::nullopt, false},
      {"abc blob 1x", std::nullopt, false},
      {"abc blob 99999999999999999999", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const ObjectAnswer answer = read_object_answer(c.line);
    EXPECT_EQ(answer.header, c.header) << c.line;
    EXPECT_EQ(answer.missing, c.missing) << c.line;
  }
}

class Objects : public ::testing::Test {
 protected:
  void SetUp() override { repo_ = sandbox_.init("repo"); }

  // Stores the content as a loose object without a commit and returns its id, less the line feed
  // git prints after it.
  std::string blob_of(const std::string& file, const std::string& content) {
    sandbox_.write(repo_, file, content);
    std::string id = sandbox_.sh(repo_, "git hash-object -w " + tarnel::testing::shell_quote(file));
    id.pop_back();
    return id;
  }

  GitSandbox sandbox_;
  std::filesystem::path repo_;
};

TEST_F(Objects, AnswersObjectAfterObjectWhateverTheyHold) {
  using namespace std::literals;
  // The text imitates answer lines, so a reader that looked for lines instead of counting bytes
  // would lose its place. The s suffix keeps the text whole past its zero byte.
  const std::string odd = "line\n\0 blob 3\nmissing\n\x01\x02"s;
  std::string big;
  for (int i = 0; big.size() < 100000; ++i) big += std::to_string(i) + "\n";
  const std::string odd_id = blob_of("odd", odd);
  const std::string big_id = blob_of("big", big);
  const std::string empty_id = blob_of("empty", "");

  auto objects = ObjectStream::start(Git(repo_, false));
  ASSERT_TRUE(objects) << objects.error();
  // Each is asked for after the last was read in part, whole, or not at all.
  for (int round = 0; round < 2; ++round) {
    // In the second round this ask follows one whose content was left wholly unread at the end of
    // the first.
    auto answer = objects->ask(big_id);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->header, (ObjectHeader{"blob", big.size()}));
    std::array<std::uint8_t, 10> head{};
    ASSERT_EQ(objects->read(head).value(), 10u);
    EXPECT_EQ(std::string(head.begin(), head.end()), big.substr(0, 10));

    answer = objects->ask(odd_id);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(objects->read_rest().value(), odd);
    // Reading past an object's end gives zero bytes and must not run on into the next answer.
    EXPECT_EQ(objects->read(head).value(), 0u);

    answer = objects->ask(std::string(40, 'f'));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->missing);

    // Its content is not read, yet the ask after it must still find its own header.
    answer = objects->ask(empty_id);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->header, (ObjectHeader{"blob", 0}));

    answer = objects->ask(big_id);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(objects->read_rest().value(), big);
    (void)objects->ask(big_id);  // left unread when the stream is dropped
  }
}

TEST_F(Objects, DroppingAStreamInTheMiddleOfALargeObjectEndsGit) {
  std::string big(4 << 20, 'x');
  const std::string id = blob_of("big", big);
  auto objects = ObjectStream::start(Git(repo_, false));
  ASSERT_TRUE(objects) << objects.error();
  // Four megabytes are far more than a pipe holds, so git cannot finish writing while the content
  // goes unread.
  ASSERT_TRUE(objects->ask(id));
  // Git is blocked writing megabytes nobody reads: dropping must not wait
  // for it for ever.
  objects = ObjectStream::start(Git(repo_, false));
  ASSERT_TRUE(objects) << objects.error();
  // The new stream must give the whole object, untouched by the one dropped halfway.
  auto answer = objects->ask(id);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(objects->read_rest().value().size(), big.size());
}

}  // namespace
}  // namespace tarnel::git
