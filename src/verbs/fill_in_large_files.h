#pragma once
// Filling in large files on request: after a clone made without Git LFS, or
// when an earlier download failed, the folder holds pointer files where
// pictures and sounds should be.

#include "context/context.h"
#include "error/error.h"
#include "verbs/large/place.h"

namespace tarnel::verbs {

// Fetches the large files of HEAD and puts their content in place of the
// pointers. Refuses, saying why, when some are still pointers afterwards:
// Git LFS is not installed, or their content could not be downloaded.
TarnelResult<large::Placed> fill_in_large_files(context::Context& context);

}  // namespace tarnel::verbs
