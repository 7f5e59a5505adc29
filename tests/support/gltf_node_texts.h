#pragma once
// Two glTF models compared by their nodes and where each one sits, not by
// the nodes' indices, which a combine is free to change.

#include <string>
#include <vector>

#include "json/json.h"

namespace tarnel::testing {

// Each node as its own members (children left out) inside its parent's,
// sorted: the same texts mean the same nodes in the same places, whatever
// their indices. A model without a node list gives none.
std::vector<std::string> node_texts(const Json& top);

}  // namespace tarnel::testing
