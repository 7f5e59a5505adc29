#pragma once
// ChangeCount: a number in a small file that every writer of a folder bumps
// after it writes, mapped shared by every process that has the folder
// open. A reader that finds the number as it last saw it knows nobody has
// written since, without asking the disk: a store into a shared mapping is
// seen by every other mapping of the file at once.

#include <cstdint>
#include <filesystem>
#include <memory>

namespace tarnel::ddc {

class ChangeCount {
 public:
  // Nothing when the file cannot be made or mapped: the caller then asks
  // the disk every time.
  static std::unique_ptr<ChangeCount> open(const std::filesystem::path& path);

  ChangeCount(const ChangeCount&) = delete;
  ChangeCount& operator=(const ChangeCount&) = delete;
  ~ChangeCount();

  std::uint64_t now() const;
  // The count before.
  std::uint64_t bump();

 private:
  explicit ChangeCount(std::uint64_t* value) : value_(value) {}

  std::uint64_t* value_;
};

}  // namespace tarnel::ddc
