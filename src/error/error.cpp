/*
 * Turns system error codes into errors of kind Broken and streams errors as text.
 */
#include "error/error.h"

namespace tarnel {
TarnelError TarnelError::from(std::error_code error) {
  return TarnelError(error.message()).kind(ErrorKind::Broken);
}

std::ostream& operator<<(std::ostream& out, const TarnelError& error) {
  return out << error.message();
}

}  // namespace tarnel
