/*
 * Each question is one stat call, and a failure of any cause reads as no, so a link whose target
 * is gone gives false.
 */
#include "platform/file_kind.h"

#include <sys/stat.h>

namespace tarnel::platform {

bool has_entry(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool is_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace tarnel::platform
