#pragma once
// Which kernel the inflater's fast loop runs in: BMI2 where the processor
// has it, so that the loop's variable shifts of the bit buffer are single
// flag-free instructions that need no count register. Both give the same
// bytes and errors; tests and the differential fuzz target force the
// portable one to run both on one machine.

namespace tarnel::dewrap::deflate {

enum class InflateKernel { Portable, Bmi2 };

InflateKernel active_inflate_kernel();
void force_inflate_kernel(InflateKernel kernel);
void reset_inflate_kernel();

}  // namespace tarnel::dewrap::deflate
