#pragma once

#include <ostream>

#include "git/records.h"

// How a failed expectation shows git's records, in place of their raw bytes.
namespace tarnel::git {

void PrintTo(const StatusEntry& e, std::ostream* out);

}  // namespace tarnel::git
