/*
 * Finds the application's per-user files and writes small ones. config_file settles the path and
 * may first bring over a copy from the old folder; the writers make missing folders on the way.
 */
#include "app/config/config.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "platform/paths.h"

namespace tarnel::app::config {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> base() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return fs::path(xdg);
  if (auto home = platform::user_home()) return *home / ".config";
  return std::nullopt;
}

}  // namespace

void make_parent(const fs::path& file) {
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);
}

void write_small_file(const fs::path& file, std::string_view text) {
  make_parent(file);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::optional<fs::path> config_file(std::string_view name) {
  // Without XDG_CONFIG_HOME and a home folder there is no path at all.
  auto root = base();
  if (!root) return std::nullopt;
  fs::path path = *root / "tarnel.game" / name;
  fs::path old = *root / "tarnel" / name;
  struct stat info{};
  std::error_code error;
  // The old file is copied only when the new path cannot be reached by stat, so newer contents are
  // kept. A failed copy is ignored and the path still returned, so callers must expect the file to
  // be missing.
  if (::stat(path.c_str(), &info) != 0 && fs::is_regular_file(old, error)) {
    make_parent(path);
    fs::copy_file(old, path, error);
  }
  return path;
}

}  // namespace tarnel::app::config
