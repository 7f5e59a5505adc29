#pragma once
// TarnelError: the one error that every user-level operation returns. It is
// written for a person to read (a message, hint lines, details) and carries a
// kind and optional data for callers, who branch on those, never on the text.
//
// A plain value with no cause chain; the errors of lower modules convert into
// it through `TarnelError::from`, which chooses the wording, hints and kind.
// Each `from` is declared here and defined in the module whose error it
// converts: call it with that module's error header included.

#include <concepts>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <ranges>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "error/conflict_entry.h"

namespace tarnel {

// The lower modules' errors, named only for the conversions below. Each
// conversion is defined beside the error it converts, so that a module that
// returns a TarnelError does not take in the rest of the library with it.
namespace dewrap {
struct DewrapError;
}
namespace tree {
struct TreeError;
}
namespace workspace {
struct WorkspaceError;
}
namespace tolva_client {
struct TolvaError;
}

// The family of a failure. Every kind but Ordinary is set only by the
// operations that own that family; callers test the number.
enum class ErrorKind : std::uint8_t {
  Ordinary = 0,
  Clashing = 1,         // carries error_data::Clashes
  PrivateFiles = 2,     // carries error_data::RiskyFiles
  CheckFailed = 3,      // carries error_data::FailedChecks when from a ship
  ToolsMissing = 4,     // carries error_data::UnrunChecks
  CannotTakeBack = 5,
  HeldByTeammate = 6,
  NoGitLfs = 7,
  NeedsPerson = 8,
  UnsavedInTheWay = 9,
  NotAGame = 10,
  SignIn = 11,
  NoGameYet = 12,       // carries error_data::TeamAndGame
  Broken = 13,
  Cancelled = 14,       // the caller called the operation off
};

namespace error_data {

struct Clashes {
  std::vector<ConflictEntry> entries;
  friend bool operator==(const Clashes&, const Clashes&) = default;
};
// The names of the project checks that did not pass.
struct FailedChecks {
  std::vector<std::string> names;
  friend bool operator==(const FailedChecks&, const FailedChecks&) = default;
};
// One project check that could not run: its name and the tool it needs
// (empty when the check names none).
struct UnrunCheck {
  std::string name;
  std::string tool;
  friend bool operator==(const UnrunCheck&, const UnrunCheck&) = default;
};
struct UnrunChecks {
  std::vector<UnrunCheck> checks;
  friend bool operator==(const UnrunChecks&, const UnrunChecks&) = default;
};
// Paths of files that look as if they should not be shared.
struct RiskyFiles {
  std::vector<std::string> paths;
  friend bool operator==(const RiskyFiles&, const RiskyFiles&) = default;
};
struct TeamAndGame {
  std::string team;
  std::string game;
  bool team_missing_too = false;
  friend bool operator==(const TeamAndGame&, const TeamAndGame&) = default;
};

}  // namespace error_data

using ErrorData = std::variant<error_data::Clashes, error_data::FailedChecks,
                               error_data::UnrunChecks, error_data::RiskyFiles,
                               error_data::TeamAndGame>;

class TarnelError {
 public:
  // No hints, no details, no data, kind Ordinary.
  explicit TarnelError(std::string message) : message_(std::move(message)) {}

  // Builders take the error by value and give it back, so that they chain on
  // a temporary (or on std::move of a named error).

  // Appends one hint line; an empty text is dropped.
  TarnelError hint(std::string_view text) && { return std::move(*this).add_hint(std::string(text)); }
  TarnelError hint(const char* text) && { return std::move(*this).add_hint(std::string(text)); }
  TarnelError hint(std::string&& text) && { return std::move(*this).add_hint(std::move(text)); }
  // Appends each text as `hint` would.
  TarnelError hints(std::initializer_list<std::string_view> texts) && {
    for (std::string_view text : texts) add_hint_in_place(std::string(text));
    return std::move(*this);
  }
  template <std::ranges::input_range R>
    requires std::convertible_to<std::ranges::range_reference_t<R>, std::string_view>
  TarnelError hints(R&& texts) && {
    for (auto&& text : texts) add_hint_in_place(std::string(std::string_view(text)));
    return std::move(*this);
  }
  // Replaces the details.
  TarnelError details(std::string_view text) && {
    details_ = std::string(text);
    return std::move(*this);
  }
  // Replaces the data.
  TarnelError data(ErrorData value) && {
    data_ = std::move(value);
    return std::move(*this);
  }
  TarnelError kind(ErrorKind value) && {
    kind_ = value;
    return std::move(*this);
  }
  void set_kind(ErrorKind value) { kind_ = value; }

  const std::string& message() const { return message_; }
  const std::vector<std::string>& hints() const { return hints_; }
  const std::string& details() const { return details_; }
  const std::optional<ErrorData>& data() const { return data_; }
  ErrorKind kind() const { return kind_; }

  // The text form is the message alone; whoever shows the error to a person
  // prints the hints and details apart.
  const std::string& to_string() const { return message_; }

  // Conversions of the lower modules' errors. They never fail.
  static TarnelError from(tree::TreeError error);
  static TarnelError from(const dewrap::DewrapError& error);
  static TarnelError from(std::error_code error);
  static TarnelError from(workspace::WorkspaceError error);
  static TarnelError from(tolva_client::TolvaError error);

  friend bool operator==(const TarnelError&, const TarnelError&) = default;

 private:
  TarnelError add_hint(std::string text) && {
    add_hint_in_place(std::move(text));
    return std::move(*this);
  }
  void add_hint_in_place(std::string text) {
    if (!text.empty()) hints_.push_back(std::move(text));
  }

  std::string message_;
  std::vector<std::string> hints_;
  std::string details_;
  std::optional<ErrorData> data_;
  ErrorKind kind_ = ErrorKind::Ordinary;
};

std::ostream& operator<<(std::ostream& out, const TarnelError& error);

template <typename T>
using TarnelResult = std::expected<T, TarnelError>;

}  // namespace tarnel
