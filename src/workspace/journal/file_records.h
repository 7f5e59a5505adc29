#pragma once
// Reading a journal's file records (journal_format.h) into its FileTable. A
// large journal is read on several threads; the answer, the table or the
// first fault in file order, is the same as on one.

#include <cstdint>
#include <memory>
#include <span>

#include "workspace/error.h"
#include "workspace/journal/file_table.h"

namespace tarnel::workspace::journal {

// `records` runs from the first file record to the check and lies in
// `owner`, which the table keeps. `count` has been checked against the
// length already, so room for that many entries may be taken at once.
WorkspaceResult<FileTable> read_file_records(std::shared_ptr<const void> owner,
                                             std::span<const std::uint8_t> records, std::uint32_t count,
                                             unsigned threads);

}  // namespace tarnel::workspace::journal
