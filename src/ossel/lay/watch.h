#pragma once
// The points of a lay at which a test may stop the process, to prove that
// whatever moment a lay is cut short at, the folder can be put back. The
// product passes no watch.

#include <functional>

namespace tarnel::ossel {

enum class LayStep {
  JournalCopied,  // `journal-before` written (the first lay of a record)
  RecordWritten,  // `moving` written, nothing in the folder changed yet
  Removed,        // after each path removed
  Written,        // after each file written into place and recorded
};

using LayWatch = std::function<void(LayStep)>;

}  // namespace tarnel::ossel
