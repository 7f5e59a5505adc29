// Watching a run of curl that carries several transfers (run_curl), with a
// stand-in for curl that writes its transfers' bodies and end lines in a
// fixed order, so that the order the watcher meets them in is known.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"
#include "temp/temp.h"
#include "tolva_client/curl_run.h"

namespace tarnel::tolva_client {
namespace {

using namespace std::chrono_literals;

// A pipe standing where curl writes a transfer's body: its reading end,
// opened before the stand-in starts, as the carrier opens its own.
struct BodyPipe {
  std::filesystem::path path;
  platform::UniqueFd reading;
};

BodyPipe body_pipe(const std::filesystem::path& folder, const std::string& name) {
  BodyPipe pipe{folder / name, {}};
  EXPECT_EQ(::mkfifo(pipe.path.c_str(), 0600), 0);
  pipe.reading = platform::UniqueFd(::open(pipe.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  EXPECT_TRUE(pipe.reading.valid());
  return pipe;
}

TEST(CurlRunStop, ATransferToldToStopHandsNothingOfTheNextOnesBody) {
  auto folder = temp::TempDir::create("tarnel-curl-run-");
  ASSERT_TRUE(folder);
  BodyPipe first = body_pipe(folder->path(), "first");
  BodyPipe second = body_pipe(folder->path(), "second");
  // The next transfer's body is in its pipe before the first transfer's
  // end line is written, as when curl began the next request at once.
  process::Command stand_in;
  stand_in.program = "/bin/sh";
  stand_in.args = {"-c", "printf one > '" + first.path.string() + "'; printf two > '" +
                             second.path.string() + "'; printf '" + std::string(kTransferEnded) +
                             "0\\n' >&2; exec sleep 30"};

  std::vector<platform::Bytes> bodies(2);
  std::vector<int> parts(2, 0);
  std::vector<CurlOutput> outputs;
  for (std::size_t i = 0; i < 2; ++i) {
    CurlOutput output{i == 0 ? first.reading.get() : second.reading.get(), 1 << 20, "it is too long",
                      &bodies[i], {}, {}};
    output.on_more = [&parts, i] { ++parts[i]; };
    outputs.push_back(std::move(output));
  }
  std::vector<CurlRun> ended;
  auto ran = run_curl(stand_in, "", {}, outputs, {}, [&](CurlRun run) {
    ended.push_back(std::move(run));
    return false;
  }, 60s);

  ASSERT_TRUE(ran) << ran.error().message();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].index, 0u);
  EXPECT_EQ(std::string(bodies[0].begin(), bodies[0].end()), "one");
  EXPECT_GE(parts[0], 1);
  EXPECT_EQ(parts[1], 0) << "the body of a transfer after the stop reached its handler";
  EXPECT_TRUE(bodies[1].empty());
}

}  // namespace
}  // namespace tarnel::tolva_client
