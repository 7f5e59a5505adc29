// The desktop application: `tarnel-app [folder]`. Only the first argument
// counts; the crash hook goes in before anything else can fail.
#include <filesystem>
#include <optional>

#include "app/crash/crash.h"
#include "app/serve/served.h"
#include "app/window/window.h"

int main(int argc, char** argv) {
  tarnel::app::crash::report();
  std::optional<std::filesystem::path> folder;
  if (argc > 1) folder = std::filesystem::path(argv[1]);
  if (tarnel::app::serve::wanted()) return tarnel::app::serve::run(folder);
  return tarnel::app::window::open(folder);
}
