/*
 * Gives the PeerIoErrc values an error category of their own, so that they can travel as plain
 * std::error_code; a code it doesn't list gets a general message.
 */
#include "lan/io_errors.h"

#include <string>

namespace tarnel::lan {
namespace {

class PeerIoCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "peer"; }
  std::string message(int code) const override {
    switch (static_cast<PeerIoErrc>(code)) {
      case PeerIoErrc::UnexpectedEof: return "unexpected end of file";
      case PeerIoErrc::WriteZero: return "failed to write whole buffer";
    }
    return "peer connection failed";
  }
};

}  // namespace

std::error_code make_error_code(PeerIoErrc errc) {
  // Categories compare by address, so every code must share this one instance.
  static const PeerIoCategory category;
  return {static_cast<int>(errc), category};
}

}  // namespace tarnel::lan
