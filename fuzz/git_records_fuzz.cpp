// git's NUL-separated answers (unmerged paths, status entries) read from any
// bytes: the readers never crash, every path they give is a piece of the
// input, and no status entry is made from nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "git/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto records = tarnel::git::split_nul(text);
  for (const auto& record : records) {
    if (record.empty() || record.find('\0') != std::string::npos) std::abort();
  }
  auto unmerged = tarnel::git::read_unmerged(records);
  for (const auto& [path, stages] : unmerged.iter()) {
    if (text.find(path) == std::string_view::npos) std::abort();
    if (unmerged.get(path) != stages) std::abort();
  }
  auto entries = tarnel::git::read_status_entries(records);
  if (entries.size() > records.size()) std::abort();
  for (const auto& entry : entries) {
    if (entry.code.empty() || text.find(entry.path) == std::string_view::npos) std::abort();
  }
  return 0;
}
