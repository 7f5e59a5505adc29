// The inflater's fast loop built with BMI2: the shifts of the bit buffer by
// each token's bits become single flag-free instructions.

#include "dewrap/inflate_fast_loop.h"

namespace tarnel::dewrap::deflate::detail {

void decode_fast_tokens_bmi2(FastCursor& cursor, const FastBounds& bounds, const SymbolTable& lit,
                             const SymbolTable& dist) {
  decode_fast_tokens(cursor, bounds, lit, dist);
}

}  // namespace tarnel::dewrap::deflate::detail
