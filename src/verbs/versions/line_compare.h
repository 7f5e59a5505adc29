#pragma once
// Two texts compared line by line without git, for versions that git does
// not hold (a hosted game's), written in the same unified form that git's
// diff gives: one hunk with every line of both sides as context.

#include <string_view>

#include "verbs/versions/compare.h"

namespace tarnel::verbs::versions {

// Invalid UTF-8 is replaced and carriage returns before line feeds are
// dropped first, so line ends never show as differences. Lines only in
// `first` are marked "-", lines only in `second` "+".
Compared compare_texts(std::string_view first, std::string_view second);

}  // namespace tarnel::verbs::versions
