/*
 * Pins how a TarnelError is built, printed and made from the errors of other modules. The first
 * tests build errors through chained setters and read them back through getters of the same names.
 * The conversion tests at the end turn tree, dewrap, workspace, Tolva and system errors into
 * TarnelErrors and pass each result to one helper, which compares it with a table row. Wordings
 * are compared exactly, so a changed message, hint or kind has to be changed in the table as well.
 * The tests share no state.
 */
#include "dewrap/error.h"
#include "error/error.h"
#include "tolva_client/error.h"
#include "tree/error.h"
#include "workspace/error.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>

namespace tarnel {
namespace {

using tolva_client::TolvaError;
using workspace::WorkspaceError;

// The two kinds of absence differ: details() gives an empty string, so unset details look the same
// as empty ones, while data() gives an optional that says whether it was set.
TEST(TarnelError, NewErrorIsOrdinaryAndBare) {
  TarnelError e("It broke.");
  EXPECT_EQ(e.message(), "It broke.");
  EXPECT_TRUE(e.hints().empty());
  EXPECT_EQ(e.details(), "");
  EXPECT_FALSE(e.data().has_value());
  EXPECT_EQ(e.kind(), ErrorKind::Ordinary);
}

// Empty texts are dropped at each call, whether they come alone or inside a list. Eleven texts go
// in here and four of them are empty, so seven remain, in the order of the calls. The calls also
// cover borrowed and owned strings, a braced list, an array of C strings and a vector.
TEST(TarnelError, HintsDropEmptyTextsAndKeepOrder) {
  std::string owned = "owned";
  std::string_view borrowed = "borrowed";
  TarnelError e = TarnelError("m")
                      .hint("")
                      .hint(owned)
                      .hint(std::string("moved"))
                      .hint(borrowed)
                      .hints({"a", "", "b"})
                      .hints(std::array<const char*, 2>{"", "c"})
                      .hints(std::vector<std::string>{"d", ""});
  EXPECT_EQ(e.hints(),
            (std::vector<std::string>{"owned", "moved", "borrowed", "a", "b", "c", "d"}));
  // An error given nothing but an empty hint is the same as one given none, so hints().empty() is
  // enough to tell whether there is anything to show.
  EXPECT_TRUE(TarnelError("m").hint("").hints().empty());
}

// Details and data are replaced by a later call, whereas hints pile up. The second data() call
// also changes which alternative is held, from FailedChecks to RiskyFiles.
TEST(TarnelError, DetailsAndDataKeepTheLastValue) {
  TarnelError e = TarnelError("m")
                      .details("first")
                      .details("second")
                      .data(error_data::FailedChecks{{"lint"}})
                      .data(error_data::RiskyFiles{{".env", "keys.pem"}});
  EXPECT_EQ(e.details(), "second");
  ASSERT_TRUE(e.data().has_value());
  // Wrapping the expected value in ErrorData makes the comparison cover both the alternative held
  // and its contents.
  EXPECT_EQ(*e.data(), ErrorData(error_data::RiskyFiles{{".env", "keys.pem"}}));
  // set_kind() changes a finished error in place, while the chain form kind(...) is for building
  // one.
  e.set_kind(ErrorKind::PrivateFiles);
  EXPECT_EQ(static_cast<int>(e.kind()), 2);
}

// Hints, details, data and kind are all filled in so that any of them slipping into the text would
// show. The stream operator and to_string() have to agree on the message and add nothing, not even
// a line end.
TEST(TarnelError, TextFormIsTheMessageAlone) {
  TarnelError e = TarnelError("Could not save.")
                      .hint("Try again.")
                      .details("disk full")
                      .data(error_data::Clashes{{ConflictEntry{.path = "a.png", .lines = {}, .dividers = std::nullopt, .kind = ClashKind::Uncombinable}}})
                      .kind(ErrorKind::Clashing);
  std::ostringstream out;
  out << e;
  EXPECT_EQ(out.str(), "Could not save.");
  EXPECT_EQ(e.to_string(), "Could not save.");
}

// The numbers are written out instead of being taken from the order of the enumerators, so moving
// one or inserting one in the middle fails here. They run from 0 to 13 without a gap, and a new
// kind needs its own row to be covered.
TEST(TarnelError, KindNumbersAreFixed) {
  const std::pair<ErrorKind, int> kinds[] = {
      {ErrorKind::Ordinary, 0},       {ErrorKind::Clashing, 1},     {ErrorKind::PrivateFiles, 2},
      {ErrorKind::CheckFailed, 3},    {ErrorKind::ToolsMissing, 4}, {ErrorKind::CannotTakeBack, 5},
      {ErrorKind::HeldByTeammate, 6}, {ErrorKind::NoGitLfs, 7},     {ErrorKind::NeedsPerson, 8},
      {ErrorKind::UnsavedInTheWay, 9}, {ErrorKind::NotAGame, 10},   {ErrorKind::SignIn, 11},
      {ErrorKind::NoGameYet, 12},     {ErrorKind::Broken, 13},
  };
  // The cast narrows to one byte, so a kind numbered above 255 would not come out equal to its
  // row.
  for (auto [kind, number] : kinds) EXPECT_EQ(static_cast<std::uint8_t>(kind), number);
}

// The positions of the alternatives are pinned as well: UnrunChecks sits at 2 and TeamAndGame at
// 4, so reordering the variant fails here. An empty tool name is kept as it is, unlike an empty
// hint.
TEST(TarnelError, DataVariantsHoldTheirContents) {
  ErrorData unrun = error_data::UnrunChecks{{{"tests", "dotnet"}, {"format", ""}}};
  // The index is asserted first because std::get throws when another alternative is held.
  ASSERT_EQ(unrun.index(), 2u);
  EXPECT_EQ(std::get<error_data::UnrunChecks>(unrun).checks[1].tool, "");
  ErrorData team = error_data::TeamAndGame{"otters", "raft", true};
  ASSERT_EQ(team.index(), 4u);
  EXPECT_TRUE(std::get<error_data::TeamAndGame>(team).team_missing_too);
}

// The whole of what a conversion should give. The rows fill it by position, so the order of these
// fields matters. It has no field for data because the helper below requires that to be absent.
struct Expected {
  ErrorKind kind;
  std::string message;
  std::vector<std::string> hints;
  std::string details;
};

// Uses EXPECT and not ASSERT, so one wrong row reports each part that differs and the loop goes on
// to the next row. The label is added because a failure is reported at a line in here, which does
// not tell the rows apart.
void expect_converted(const TarnelError& e, const Expected& want, const std::string& label) {
  EXPECT_EQ(e.kind(), want.kind) << label;
  EXPECT_EQ(e.message(), want.message) << label;
  EXPECT_EQ(e.hints(), want.hints) << label;
  EXPECT_EQ(e.details(), want.details) << label;
  EXPECT_FALSE(e.data().has_value()) << label;
}

// The kind depends on the route as well as on the cause. The same no-space error is Broken when
// converted directly or through WorkspaceError, but Ordinary when it arrives as a TreeError.
// Likewise damage is Broken from the workspace and Ordinary from the tree.
TEST(TarnelErrorFrom, ModuleAndSystemErrors) {
  // Only the first and last bytes are set, so the text shows the byte order and that 0x0A keeps
  // its leading zero. The 60 zeros in the expected text stand for the other 30 bytes, which rely
  // on Hash32 starting out zeroed.
  cas::Hash32 id;
  id.bytes[0] = 0xFE;
  id.bytes[31] = 0x0A;
  const std::string hex = "fe" + std::string(60, '0') + "0a";
  // The rows compare with io.message() because the wording belongs to the platform's library and
  // differs between systems.
  const std::error_code io = std::make_error_code(std::errc::no_space_on_device);
  const std::string history_missing =
      "Part of this game's history is not on this computer, and Tarnel's server could not be "
      "asked for it.";
  // The rows start from different error types, so each one stores the TarnelError already
  // converted instead of its source.
  struct Case {
    const char* label;
    TarnelError converted;
    Expected want;
  };
  // A workspace error that wraps a tree error reads exactly like the tree error, with nothing put
  // in front. For a missing node the hash goes into the details and the message stays readable; a
  // mismatch or a missing chunk names the hash in the message itself.
  const Case cases[] = {
      {"tree missing", TarnelError::from(tree::TreeError::missing(id)),
       {ErrorKind::Ordinary, history_missing,
        {"Check your internet connection and try again. Nothing was changed."}, "node " + hex}},
      {"tree corrupt", TarnelError::from(tree::TreeError::corrupt("a tree node is cut short")),
       {ErrorKind::Ordinary, "Damaged data: a tree node is cut short.", {}, ""}},
      {"tree io", TarnelError::from(tree::TreeError::from_io(io)),
       {ErrorKind::Ordinary, io.message(), {}, ""}},
      {"tree mismatch", TarnelError::from(tree::TreeError::mismatch(id)),
       {ErrorKind::Ordinary, "The block stored as " + hex + " is not what that name stands for.",
        {}, ""}},
      {"dewrap", TarnelError::from(dewrap::DewrapError::truncated_input()),
       {ErrorKind::Ordinary, "compressed stream ended early", {}, ""}},
      {"io", TarnelError::from(io), {ErrorKind::Broken, io.message(), {}, ""}},
      {"workspace io", TarnelError::from(WorkspaceError::from_io(io)),
       {ErrorKind::Broken, io.message(), {}, ""}},
      {"workspace tree", TarnelError::from(WorkspaceError::from_tree(tree::TreeError::too_deep())),
       {ErrorKind::Ordinary, "The tree has more levels than a tree can have.", {}, ""}},
      {"workspace pack", TarnelError::from(WorkspaceError::pack("the Packframe ends early")),
       {ErrorKind::Ordinary, "the Packframe ends early", {}, ""}},
      {"workspace bao", TarnelError::from(WorkspaceError::bao("bad slice")),
       {ErrorKind::Ordinary, "bad slice", {}, ""}},
      {"workspace damaged", TarnelError::from(WorkspaceError::damaged("a journal line")),
       {ErrorKind::Broken, "Damaged data: a journal line.", {}, ""}},
      {"workspace chunk", TarnelError::from(WorkspaceError::chunk_nowhere(id)),
       {ErrorKind::Ordinary,
        "Chunk " + hex + " is not on this computer, and nobody who was asked has it.", {}, ""}},
      {"workspace bad path", TarnelError::from(WorkspaceError::bad_path("../x")),
       {ErrorKind::Ordinary, "\"../x\" cannot be the path of a file in a game.", {}, ""}},
      {"workspace unsaved", TarnelError::from(WorkspaceError::unsaved("a.png")),
       {ErrorKind::UnsavedInTheWay, "a.png has changes that are not saved.", {}, ""}},
      {"workspace no file", TarnelError::from(WorkspaceError::no_such_file("a.png")),
       {ErrorKind::Ordinary, "There is no file a.png.", {}, ""}},
      {"workspace clash", TarnelError::from(WorkspaceError::in_clash("a.png")),
       {ErrorKind::Ordinary,
        "a.png is in a clash, so there is no one version of it to put in the folder.", {}, ""}},
      {"workspace not empty", TarnelError::from(WorkspaceError::not_empty("dir")),
       {ErrorKind::Ordinary, "dir already has something in it.", {}, ""}},
      {"workspace not yet", TarnelError::from(WorkspaceError::not_yet("this")),
       {ErrorKind::Ordinary, "Tarnel cannot do this yet: this.", {}, ""}},
  };
  for (const Case& c : cases) expect_converted(c.converted, c.want, c.label);
}

// Shows how status and code are weighed. Statuses 429, 500, 502, 503 and 504 count as not reaching
// the server, even when the code is no_access; 501 does not. A 401 asks for a new sign-in even
// with not_allowed, while a 403 with that code is an Ordinary refusal. The code looked_required
// takes both statuses out of the sign-in group, and 426 means too old only together with
// tarnel_too_old.
TEST(TarnelErrorFrom, CoordinationServerErrors) {
  const std::string reach_hint =
      "Check your internet connection and try again. Your work is saved on this computer.";
  const std::string sign_in_hint =
      "Sign in again: tarnel login. If the key came in a link, ask a teammate for a new one and "
      "join with it again.";
  const std::error_code io = std::make_error_code(std::errc::broken_pipe);
  struct Case {
    const char* label;
    TolvaError error;
    Expected want;
  };
  // Where details are expected, they quote the server's message if it sent one, as in "The server
  // said no: busy.", and otherwise give the status, as in "(HTTP 500)". Rows whose message already
  // says what is wrong expect empty details, so the server's own words, such as "upgrade" for an
  // old Tarnel, are dropped.
  const Case cases[] = {
      {"unreachable", TolvaError::unreachable("timed out"),
       {ErrorKind::Ordinary, "Could not reach Tarnel.", {reach_hint},
        "The server could not be reached: timed out."}},
      {"429", TolvaError::server(429, "slow_down", "Too many requests"),
       {ErrorKind::Ordinary, "Could not reach Tarnel.", {reach_hint},
        "The server said no: Too many requests."}},
      {"500", TolvaError::server(500, "", ""),
       {ErrorKind::Ordinary, "Could not reach Tarnel.", {reach_hint},
        "The server said no (HTTP 500)."}},
      {"502", TolvaError::server(502, "", ""),
       {ErrorKind::Ordinary, "Could not reach Tarnel.", {reach_hint},
        "The server said no (HTTP 502)."}},
      {"503 whatever its code", TolvaError::server(503, "no_access", "busy"),
       {ErrorKind::Ordinary, "Could not reach Tarnel.", {reach_hint}, "The server said no: busy."}},
      {"504", TolvaError::server(504, "", ""),
       {ErrorKind::Ordinary, "Could not reach Tarnel.", {reach_hint},
        "The server said no (HTTP 504)."}},
      {"501 is not a busy server", TolvaError::server(501, "", ""),
       {ErrorKind::Ordinary, "Tarnel's server did not accept that.", {},
        "The server said no (HTTP 501)."}},
      {"too old", TolvaError::server(426, "tarnel_too_old", "upgrade"),
       {ErrorKind::Ordinary, "This Tarnel is too old for this game's server.",
        {"Update Tarnel, then try again. Your work is saved on this computer."}, ""}},
      {"426 other code", TolvaError::server(426, "other", "upgrade"),
       {ErrorKind::Ordinary, "Tarnel's server did not accept that.", {},
        "The server said no: upgrade."}},
      {"no access", TolvaError::server(403, "no_access", "no"),
       {ErrorKind::SignIn, "The key this computer has is not for this game.",
        {"An owner of the game can invite you to it."}, ""}},
      {"not allowed", TolvaError::server(403, "not_allowed", "no"),
       {ErrorKind::Ordinary, "The key this computer has may not do that in this game.",
        {"An owner of the game can say who may."}, ""}},
      {"401 any code", TolvaError::server(401, "not_allowed", "who"),
       {ErrorKind::SignIn, "Tarnel does not know the key this computer has for this game.",
        {sign_in_hint}, ""}},
      {"403 other code", TolvaError::server(403, "", ""),
       {ErrorKind::SignIn, "Tarnel does not know the key this computer has for this game.",
        {sign_in_hint}, ""}},
      {"403 looked_required", TolvaError::server(403, "looked_required", "look first"),
       {ErrorKind::Ordinary, "Tarnel's server did not accept that.", {},
        "The server said no: look first."}},
      {"401 looked_required", TolvaError::server(401, "looked_required", ""),
       {ErrorKind::Ordinary, "Tarnel's server did not accept that.", {},
        "The server said no (HTTP 401)."}},
      {"gone", TolvaError::server(410, "no_longer_kept", "gone"),
       {ErrorKind::Ordinary, "That version is no longer kept.",
        {"Saves that led up to a ship are let go of some time after it. What shipped is kept."},
        ""}},
      {"plain http", TolvaError::plain_http("http://example.org"),
       {ErrorKind::Ordinary,
        "http://example.org was given as http://, and a key is never sent to another computer "
        "unencrypted.",
        {"Use its https:// address."}, ""}},
      {"curl missing", TolvaError::curl_missing(),
       {ErrorKind::Ordinary,
        "curl, which Tarnel speaks HTTPS with, is not installed on this computer.",
        {"Install curl, then try again."}, ""}},
      {"io", TolvaError::from_io(io), {ErrorKind::Broken, io.message(), {}, ""}},
      {"nonsense", TolvaError::nonsense("not JSON"),
       {ErrorKind::Ordinary, "Tarnel's server did not accept that.", {},
        "The server's answer makes no sense: not JSON."}},
      {"other status", TolvaError::server(409, "conflict", "taken"),
       {ErrorKind::Ordinary, "Tarnel's server did not accept that.", {},
        "The server said no: taken."}},
  };
  // All rows share one source type here, so the conversion happens in the loop and not in the
  // table.
  for (const Case& c : cases) expect_converted(TarnelError::from(c.error), c.want, c.label);
}

}  // namespace
}  // namespace tarnel
