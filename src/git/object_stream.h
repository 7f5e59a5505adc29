#pragma once
// ObjectStream: one long-lived "git cat-file --batch" that answers object
// after object, for readers of a whole history that would otherwise start a
// git per object. Objects come back with their length, so any byte at all
// may be in them.
//
// One request and its answer at a time: ask, read the content (or part of
// it), then ask again; whatever of the content was not read is skipped.
// Git's error output is discarded; its input is a socket so that a git that
// has gone is an error of the write, never a signal for the whole program.
// Dropping the stream closes both ends, which ends git, and waits for it.
// Movable, not copyable; used from one thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/error.h"
#include "git/child_ends.h"
#include "git/git.h"

namespace tarnel::git {

// What git says of one object before its content.
struct ObjectHeader {
  std::string type;  // "blob", "commit", "tree", "tag"
  std::uint64_t size = 0;
  friend bool operator==(const ObjectHeader&, const ObjectHeader&) = default;
};

// One answer line: the header; "missing" for an object git does not have;
// nothing for a line of any other shape, after which the stream can no
// longer be trusted.
struct ObjectAnswer {
  std::optional<ObjectHeader> header;
  bool missing = false;
};

// Reads one answer line of "cat-file --batch": "<id> <type> <size>" or
// "<id> missing". Blanks around it are passed over; the size is decimal with
// an optional "+".
ObjectAnswer read_object_answer(std::string_view line);

class ObjectStream {
 public:
  // Starts git in the handle's folder with its settings.
  static TarnelResult<ObjectStream> start(const Git& git);

  // Asks for the object named by `id` (a full id or anything git takes for
  // one, without a line feed). Skips what is left of the object before.
  TarnelResult<ObjectAnswer> ask(std::string_view id);
  // Up to `into.size()` bytes of the asked object's content; 0 once it has
  // all been read. Git ending early is an error.
  TarnelResult<std::size_t> read(std::span<std::uint8_t> into);
  // The rest of the asked object's content, whole.
  TarnelResult<std::string> read_rest();
  // How much of the asked object's content is still unread.
  std::uint64_t left() const { return left_; }

 private:
  explicit ObjectStream(BatchChild child);
  // Takes buffered or fresh bytes of git's output; false at its end.
  TarnelResult<bool> fill();
  TarnelResult<std::string> read_line();
  // Reads past the unread content and the line feed that ends it.
  TarnelResult<void> finish_object();

  static constexpr std::size_t kBufferLen = 8192;

  BatchChild child_;
  std::string buffer_;     // read from git, not yet taken
  std::size_t taken_ = 0;  // the bytes of buffer_ already taken
  std::uint64_t left_ = 0;
  bool in_object_ = false;  // an object's content and line feed are still due
};

}  // namespace tarnel::git
