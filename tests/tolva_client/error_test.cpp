/*
 * Pins down the sentence each kind of TolvaError shows to a person, and which server refusal
 * counts as gone.
 */
#include "tolva_client/error.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarnel::tolva_client {
namespace {

TEST(TolvaError, EveryVariantShowsItsText) {
  // The wording of a system error belongs to the platform, so the expected text is taken from the
  // same code and not spelled out.
  const std::error_code io = std::make_error_code(std::errc::broken_pipe);
  struct Case {
    TolvaError error;
    std::string text;
  };
  // A server's message is shown without its code or status; when the message is empty, the status
  // stands in, as in "(HTTP 500)".
  const Case cases[] = {
      {TolvaError::unreachable("connection refused"),
       "The server could not be reached: connection refused."},
      {TolvaError::server(409, "conflict", "someone else saved first"),
       "The server said no: someone else saved first."},
      {TolvaError::server(500, "", ""), "The server said no (HTTP 500)."},
      {TolvaError::nonsense("missing field locks"),
       "The server's answer makes no sense: missing field locks."},
      {TolvaError::plain_http("http://tarnel.example"),
       "http://tarnel.example was given as http://, and a key is never sent to another computer "
       "unencrypted."},
      {TolvaError::curl_missing(),
       "curl, which Tarnel speaks HTTPS with, is not installed on this computer."},
      {TolvaError::from_io(io), io.message()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    std::ostringstream out;
    out << c.error;
    EXPECT_EQ(out.str(), c.text);
  }
}

TEST(TolvaError, IsGoneOnlyForTheNoLongerKeptAnswer) {
  // Status 410 and the code no_longer_kept are both needed: the next two cases each change one of
  // them.
  EXPECT_TRUE(TolvaError::server(410, "no_longer_kept", "").is_gone());
  EXPECT_FALSE(TolvaError::server(410, "gone", "").is_gone());
  EXPECT_FALSE(TolvaError::server(404, "no_longer_kept", "").is_gone());
  EXPECT_FALSE(TolvaError::nonsense("no_longer_kept").is_gone());
}

}  // namespace
}  // namespace tarnel::tolva_client
