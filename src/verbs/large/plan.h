#pragma once
// Which new files a save starts keeping as large files, and the lines that
// say so in .gitattributes.
//
// The least form that committing needs; the large-file branch replaces it
// with the planner itself.

#include <cstdint>
#include <string>
#include <vector>

#include "context/context.h"
#include "git/records.h"

namespace tarnel::verbs::large {

// A file newly kept as a large file.
struct Adding {
  std::string path;
  std::uint64_t size = 0;
  friend bool operator==(const Adding&, const Adding&) = default;
};

TarnelResult<std::vector<Adding>> plan(context::Context& context, const std::vector<git::StatusEntry>& entries);
TarnelResult<void> write_attributes(context::Context& context, const std::vector<Adding>& plan);

}  // namespace tarnel::verbs::large
