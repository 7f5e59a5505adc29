#pragma once
// WorkspaceError: the error of the working copy and the local store.

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <system_error>

#include "cas/hash32.h"
#include "tree/error.h"

namespace tarnel::workspace {

// The variant order is the order callers and tests know them by.
enum class WorkspaceErrorKind : std::uint8_t {
  Io,
  Tree,
  Pack,
  Bao,
  Damaged,
  ChunkNowhere,
  BadPath,
  Unsaved,
  NoSuchFile,
  InClash,
  NotEmpty,
  NotYet,
};

struct WorkspaceError {
  WorkspaceErrorKind kind = WorkspaceErrorKind::Damaged;
  std::error_code io;       // Io
  tree::TreeError tree;     // Tree
  // Pack and Bao: the pack or Bao error's own text, already rendered.
  // Damaged and NotYet: what is damaged or not done. BadPath, Unsaved,
  // NoSuchFile, InClash, NotEmpty: the path.
  std::string text;
  cas::Hash32 chunk;        // ChunkNowhere

  static WorkspaceError from_io(std::error_code ec) {
    WorkspaceError e = of(WorkspaceErrorKind::Io);
    e.io = ec;
    return e;
  }
  static WorkspaceError from_tree(tree::TreeError error) {
    WorkspaceError e = of(WorkspaceErrorKind::Tree);
    e.tree = std::move(error);
    return e;
  }
  // For TARNEL_TRY, which passes a lower error up through `from`.
  static WorkspaceError from(std::error_code ec) { return from_io(ec); }
  static WorkspaceError from(tree::TreeError error) { return from_tree(std::move(error)); }
  static WorkspaceError pack(std::string pack_error_text) {
    return with_text(WorkspaceErrorKind::Pack, std::move(pack_error_text));
  }
  static WorkspaceError bao(std::string bao_error_text) {
    return with_text(WorkspaceErrorKind::Bao, std::move(bao_error_text));
  }
  static WorkspaceError damaged(std::string what) {
    return with_text(WorkspaceErrorKind::Damaged, std::move(what));
  }
  static WorkspaceError chunk_nowhere(const cas::Hash32& id) {
    WorkspaceError e = of(WorkspaceErrorKind::ChunkNowhere);
    e.chunk = id;
    return e;
  }
  static WorkspaceError bad_path(std::string path) {
    return with_text(WorkspaceErrorKind::BadPath, std::move(path));
  }
  static WorkspaceError unsaved(std::string path) {
    return with_text(WorkspaceErrorKind::Unsaved, std::move(path));
  }
  static WorkspaceError no_such_file(std::string path) {
    return with_text(WorkspaceErrorKind::NoSuchFile, std::move(path));
  }
  static WorkspaceError in_clash(std::string path) {
    return with_text(WorkspaceErrorKind::InClash, std::move(path));
  }
  static WorkspaceError not_empty(std::string path) {
    return with_text(WorkspaceErrorKind::NotEmpty, std::move(path));
  }
  static WorkspaceError not_yet(std::string what) {
    return with_text(WorkspaceErrorKind::NotYet, std::move(what));
  }

  // The message shown to a person.
  std::string to_string() const;
  friend bool operator==(const WorkspaceError&, const WorkspaceError&) = default;

 private:
  static WorkspaceError of(WorkspaceErrorKind kind) {
    WorkspaceError e;
    e.kind = kind;
    return e;
  }
  static WorkspaceError with_text(WorkspaceErrorKind kind, std::string text) {
    WorkspaceError e = of(kind);
    e.text = std::move(text);
    return e;
  }
};

std::ostream& operator<<(std::ostream& out, const WorkspaceError& error);

template <typename T>
using WorkspaceResult = std::expected<T, WorkspaceError>;

// `text` in double quotes with quotes, backslashes and control characters
// escaped, and each byte that starts no UTF-8 character as "\x" and two
// hexadecimal digits, so that a path with odd characters shows what it
// really holds.
std::string quote_with_escapes(std::string_view text);

}  // namespace tarnel::workspace
