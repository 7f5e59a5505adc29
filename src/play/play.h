#pragma once
// Playing a released build: the typed game and channel turned into a
// running build on this computer. The server is asked which release is on
// the channel, the install folder is brought up to it, and the build is
// started; without a usable answer, a build already installed is looked
// over and started.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "context/progress.h"
#include "error/error.h"
#include "play/home.h"
#include "tolva_client/tolva.h"

namespace tarnel::play {

// This computer's kind of build, and how the player reads it.
inline constexpr std::string_view kComputerKind = "linux";
inline constexpr std::string_view kComputerKindName = "Linux";
// Keys made for players to play one channel begin with this.
inline constexpr std::string_view kPlayKeyPrefix = "play1_";

struct PlayRequest {
  std::string game;
  std::vector<std::string> args;
  std::optional<std::string> channel;
};

struct PlayCallbacks {
  std::function<void(std::string_view)> say;
  // A report, or none to clear it.
  std::function<void(const std::optional<context::Progress>&)> progress;
  // When set, the build runs as a child and this is called once it started;
  // else the build replaces this process.
  std::function<void()> started;
};

using Answer = tolva_client::TolvaResult<std::optional<tolva_client::Released>>;

TarnelResult<int> play_game(const PlayRequest& request, const PlayCallbacks& callbacks);

using Client = std::shared_ptr<const tolva_client::Tolva>;
std::pair<Answer, Client> ask_release(const tolva_client::Address& address,
                                                   const std::optional<std::string>& key, std::string_view channel);
TarnelError explain_release_failure(const tolva_client::Address& address, std::string_view channel,
                                    std::string_view name, const Answer& answer,
                                    const std::optional<std::string>& key);
TarnelResult<release::Target> no_target(const release::Target* found, std::string_view name,
                                        const release::Release& record);
TarnelError not_a_channel(std::string_view channel);

// The files of the slot in use that are gone, and its programs that are
// not as released; none when that cannot be told.
struct Verified {
  std::vector<std::string> gone;
  std::vector<std::string> changed_programs;
};
std::optional<Verified> verify_slot(const Home& home, const Current& record);

}  // namespace tarnel::play
