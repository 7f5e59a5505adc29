/*
 * Turns the client's stream faults into standard error codes: make_error_code pairs the numeric
 * fault with one shared category, and that category's message gives the text a caller shows or
 * passes on.
 */
#include "tolva_client/io_fault.h"

#include <string>

namespace tarnel::tolva_client {
namespace {

class IoFaultCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "tolva"; }
  std::string message(int code) const override {
    switch (static_cast<IoFault>(code)) {
      case IoFault::EndOfStream:
        return "unexpected end of file";
      case IoFault::LineTooLong:
        return "a line of the answer is too long";
      case IoFault::FrameKindNotAgreed:
        return "a frame is of a kind that was not agreed on";
      case IoFault::FrameTooLong:
        return "a frame is too long";
      case IoFault::MessageTooLong:
        return "a message is too long";
      case IoFault::MessageKindUnknown:
        return "a message is of no known kind";
      case IoFault::EncryptedLineRefused:
        return "this program cannot keep an encrypted line open";
      case IoFault::NoHomeFolder:
        return "this computer does not say where a person's own folder is";
      case IoFault::RequestNotWritable:
        return "a request cannot carry spaces or control characters there";
    }
    return "an unknown fault of the line";
  }
};

}  // namespace

const std::error_category& io_fault_category() {
  // One instance for the whole program: error codes compare their categories by address, so a
  // second object would make equal faults unequal.
  static const IoFaultCategory category;
  return category;
}

std::error_code make_error_code(IoFault fault) {
  // Built from number and category; returning the enum itself would convert through this same
  // function and recurse.
  return {static_cast<int>(fault), io_fault_category()};
}

}  // namespace tarnel::tolva_client
