/*
 * Reads and writes the small JSON object that names a folder's game. read_head and write_head only
 * choose the path; read_game_file and write_game_file do the work, for other files of the same
 * form as well. Reading checks the format before the game, so a head in another format is reported
 * as newer and not as one that names no game.
 */
#include "ossel/head.h"

#include "json/json.h"
#include "platform/file_io.h"
#include "workspace/atomic_write.h"

namespace tarnel::ossel {
namespace {

TarnelError no_game_named(const std::filesystem::path& head) {
  return TarnelError(head.string() + " does not say which game this is.")
      .hint("Join the game again, in another folder.");
}

TarnelError from_newer_tarnel() {
  return TarnelError("This game was set up by a newer Tarnel than this one.")
      .hint("Update Tarnel, then try again.");
}

}  // namespace

std::filesystem::path head_path(const std::filesystem::path& folder) {
  return folder / ".tarnel" / "head";
}

TarnelResult<tolva_client::Address> read_head(const std::filesystem::path& folder) {
  return read_game_file(head_path(folder));
}

TarnelResult<tolva_client::Address> read_game_file(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (!text) return std::unexpected(TarnelError::from(text.error()));
  auto head = Json::parse(*text);
  if (!head) return std::unexpected(no_game_named(path));
  const Json* format = head->get("format");
  // A file with no format at all is refused in the same way as one with another number.
  if (format == nullptr || format->as_i64() != kHeadFormat)
    return std::unexpected(from_newer_tarnel());
  const Json* game = head->get("game");
  const std::string* game_text = game ? game->if_string() : nullptr;
  // A game that is missing, is no string or does not parse leaves this empty, and all three end in
  // the same error.
  auto address = game_text ? tolva_client::Address::parse(*game_text) : std::nullopt;
  if (!address) return std::unexpected(no_game_named(path));
  // Should the text carry a key, it is dropped here, so callers get none from the file.
  address->key.reset();
  return std::move(*address);
}

TarnelResult<void> write_head(const std::filesystem::path& folder,
                              const tolva_client::Address& game) {
  return write_game_file(folder, head_path(folder), game);
}

TarnelResult<void> write_game_file(const std::filesystem::path& folder,
                                   const std::filesystem::path& path,
                                   const tolva_client::Address& game) {
  std::error_code error;
  // A folder that is already there is no error.
  std::filesystem::create_directories(folder / ".tarnel", error);
  if (error) return std::unexpected(TarnelError::from(error));
  Json head = Json::obj(
      {{"format", Json::number(std::to_string(kHeadFormat))}, {"game", Json(game.to_string())}});
  auto written = workspace::write_file_atomically(path, head.to_string() + "\n", true);
  if (!written) return std::unexpected(TarnelError::from(written.error()));
  return {};
}

}  // namespace tarnel::ossel
