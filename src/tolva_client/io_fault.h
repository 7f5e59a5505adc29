#pragma once
// The client's own I/O errors: the faults of a stream that the operating
// system does not name, as error codes beside the system's.

#include <system_error>

namespace tarnel::tolva_client {

enum class IoFault {
  EndOfStream = 1,        // "unexpected end of file"
  LineTooLong,            // "a line of the answer is too long" (invalid data)
  FrameKindNotAgreed,     // "a frame is of a kind that was not agreed on"
  FrameTooLong,           // "a frame is too long"
  MessageTooLong,         // "a message is too long"
  MessageKindUnknown,     // "a message is of no known kind"
  EncryptedLineRefused,   // "this program cannot keep an encrypted line open"
  NoHomeFolder,           // "this computer does not say where a person's own folder is"
  RequestNotWritable,     // "a request cannot carry spaces or control characters there"
};

const std::error_category& io_fault_category();
std::error_code make_error_code(IoFault fault);

}  // namespace tarnel::tolva_client

template <>
struct std::is_error_code_enum<tarnel::tolva_client::IoFault> : std::true_type {};
