#pragma once
// Which vector instructions this processor and operating system support, and
// the choice of kernel that each vectorised algorithm makes from it.

#include <atomic>
#include <cstdint>

namespace tarnel::platform {

// Instruction-set levels, each including the ones before it.
enum class SimdLevel : std::uint8_t { Portable, Sse41, Avx2, Avx512 };

// The widest level usable here: the processor must have the instructions and
// the operating system must save the wide registers they use. Detected once.
SimdLevel simd_level();

// Single extensions outside the levels above, each detected once: carry-less
// multiplication (PCLMULQDQ, for CRC folding) and BMI1 with BMI2 (shifts and bit
// extraction that leave the flags alone).
bool has_pclmul();
bool has_bmi2();
// Carry-less multiplication of 512-bit vectors (VPCLMULQDQ), where the
// AVX-512 level is usable.
bool has_vpclmul();
// Carry-less multiplication of 256-bit vectors (VPCLMULQDQ), where the AVX2
// level is usable: some processors have it without AVX-512.
bool has_vpclmul256();
// Byte multiply-accumulate on 512-bit vectors (AVX-512 VNNI) together with
// AVX-512BW, where the AVX-512 level is usable.
bool has_avx512_vnni();
// AVX-512 instructions on 128- and 256-bit vectors (AVX-512VL), where the
// AVX-512 level is usable.
bool has_avx512vl();
// AVX-512 instructions on bytes and 16-bit words (AVX-512BW), where the
// AVX-512 level is usable.
bool has_avx512bw();

// How many processors this process may run on (its affinity, which a
// container or a task set narrows), at least 1.
unsigned usable_processors();

// The kernel of one algorithm: the widest its `best` function allows, or a
// narrower one that a test or a benchmark forces to run every path. Kernels
// are numbered narrowest first. Safe to use from several threads.
template <typename Kernel>
class KernelChoice {
 public:
  using Best = Kernel (*)();
  explicit constexpr KernelChoice(Best best) : best_(best) {}

  Kernel best() const { return best_(); }
  // Caps the kernel at `kernel`; never wider than best() allows.
  void force(Kernel kernel) {
    forced_.store(static_cast<int>(kernel), std::memory_order_relaxed);
    chosen_.store(static_cast<int>(choose()), std::memory_order_relaxed);
  }
  void reset() {
    forced_.store(kNone, std::memory_order_relaxed);
    chosen_.store(static_cast<int>(choose()), std::memory_order_relaxed);
  }
  // Kernels are picked per call, some for a single block: the choice is
  // made once and kept, where asking best() would cost a function call and
  // the detection's guards each time.
  Kernel active() const {
    int chosen = chosen_.load(std::memory_order_relaxed);
    if (chosen == kNone) {
      chosen = static_cast<int>(choose());
      // A force() or reset() meanwhile keeps its own choice.
      int expected = kNone;
      chosen_.compare_exchange_strong(expected, chosen, std::memory_order_relaxed);
    }
    return static_cast<Kernel>(chosen);
  }

 private:
  static constexpr int kNone = -1;
  Kernel choose() const {
    const int forced = forced_.load(std::memory_order_relaxed);
    const Kernel widest = best();
    if (forced == kNone || forced > static_cast<int>(widest)) return widest;
    return static_cast<Kernel>(forced);
  }

  Best best_;
  std::atomic<int> forced_{kNone};
  mutable std::atomic<int> chosen_{kNone};
};

}  // namespace tarnel::platform
