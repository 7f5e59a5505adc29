#pragma once
// The keys or texts of a list of inspection problems, for comparing with
// what a test expects.

#include <string>
#include <vector>

#include "inspect/inspection.h"

namespace tarnel::testing {

inline std::vector<std::string> keys_of(const std::vector<inspect::Problem>& problems) {
  std::vector<std::string> keys;
  for (const inspect::Problem& p : problems) keys.push_back(p.key);
  return keys;
}

inline std::vector<std::string> texts_of(const std::vector<inspect::Problem>& problems) {
  std::vector<std::string> texts;
  for (const inspect::Problem& p : problems) texts.push_back(p.text);
  return texts;
}

}  // namespace tarnel::testing
