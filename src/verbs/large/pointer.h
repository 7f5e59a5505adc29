#pragma once
// Git LFS pointers and the local object store: a large file is kept in git
// as a few lines naming its content by SHA-256 and size, while the content
// lies in Git LFS's store inside the git folder and on the remote. Reading
// pointers, finding objects, putting an object's content in place of a
// file, and fetching objects with progress.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "git/git.h"

namespace tarnel::verbs::large {

// The first line of every pointer of the Git LFS pointer format, version 1.
inline constexpr std::string_view kPointerVersionLine = "version https://git-lfs.github.com/spec/v1";
// Larger files are never taken for pointers.
inline constexpr std::uint64_t kLargestPointer = 1023;
// Fetches and pushes of large files may take long.
inline constexpr std::chrono::seconds kTransferTimeLimit{1800};

struct Pointer {
  std::string oid;  // 64 lower-case hexadecimal digits
  std::uint64_t size = 0;

  // Nothing for anything but a well-formed pointer: UTF-8, the version line
  // first, an oid line and a valid size line (the last of each counts);
  // other lines are passed over.
  static std::optional<Pointer> read(std::string_view bytes);

  friend bool operator==(const Pointer&, const Pointer&) = default;
};

// Where Git LFS keeps objects on this computer: "lfs.storage" resolved
// against the common git folder, else "lfs" in it; then "objects".
TarnelResult<std::filesystem::path> objects_folder(const git::Git& git);

// The object file of a pointer whose length is the pointer's size; none
// when it is absent or of another length (links followed).
std::optional<std::filesystem::path> whole_object(const std::filesystem::path& objects, const Pointer& pointer);

struct LargeObject {
  std::string oid;
  std::optional<std::filesystem::path> object;  // present when the store holds it whole
  std::uint64_t size = 0;
};

// The object that the bytes of a file or stored blob point at; nothing when
// they are no pointer.
TarnelResult<std::optional<LargeObject>> find_large_file_object(const git::Git& git, std::string_view bytes);

// Puts the object's content in place of the file at `path` (relative to the
// game folder), keeping the file's permission bits. The copy is made under
// a unique name inside the git folder and renamed over the file, so two
// processes never write one temporary file and nothing half-made is ever
// left in the game folder to be saved.
TarnelResult<void> lay_object(context::Context& context, const std::filesystem::path& object,
                              const std::string& path);

// Runs a Git LFS fetch (`args` from "lfs" on) with the transfer time limit;
// with a progress callback, measures the expected objects' arrival every
// 250 ms and ends with the done report.
TarnelResult<git::Output> fetch_watched(context::Context& context, const git::Args& args,
                                        const std::vector<Pointer>& expected,
                                        const std::filesystem::path& objects);

// Fetches the content of one stored version of a large file, whose blob
// holds the pointer. Nothing when it was fetched; else the reason it could
// not be (no remote, or Git LFS's complaint). A missing Git LFS is the
// kind-7 error.
TarnelResult<std::optional<std::string>> fetch_version_content(context::Context& context, const std::string& blob);

}  // namespace tarnel::verbs::large
