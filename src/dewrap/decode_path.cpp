/*
 * Holds one shared decode-path choice, Fast by default, and moves the checksum kernels with it:
 * Careful caps them at Portable, while Fast or a reset lifts that cap.
 */
#include "dewrap/decode_path.h"

#include "dewrap/checksum_kernels.h"
#include "platform/cpu.h"

namespace tarnel::dewrap {
namespace {

platform::KernelChoice<DecodePath> g_path{[] { return DecodePath::Fast; }};

}  // namespace

void force_decode_path(DecodePath path) {
  g_path.force(path);
  if (path == DecodePath::Careful) force_checksum_kernel(ChecksumKernel::Portable);
  else reset_checksum_kernel();
}

void reset_decode_path() {
  g_path.reset();
  reset_checksum_kernel();
}

DecodePath active_decode_path() { return g_path.active(); }

}  // namespace tarnel::dewrap
