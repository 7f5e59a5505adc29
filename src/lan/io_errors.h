#pragma once
// The socket failures of the peer protocol that the system itself names:
// a stream or an announced length that ended before a field was whole, and a
// write that took no bytes. Time-outs are std::errc::timed_out. All of them
// travel as the I/O kind of WorkspaceError, apart from the refusals.

#include <system_error>

namespace tarnel::lan {

enum class PeerIoErrc {
  UnexpectedEof = 1,  // "unexpected end of file"
  WriteZero,          // "failed to write whole buffer"
};

std::error_code make_error_code(PeerIoErrc errc);

}  // namespace tarnel::lan

template <>
struct std::is_error_code_enum<tarnel::lan::PeerIoErrc> : std::true_type {};
