// The preview worker with one more reader: a file named *.crash, or one
// whose bytes begin with "crash", makes a real memory fault, as a broken
// decoder would; one named *.stuck waits for ever without using any time,
// as a reader blocked in a call would. Everything else is read by the real
// readers.
#include <sys/mman.h>
#include <unistd.h>

#include <string_view>

#include "app/preview/make.h"
#include "app/preview/worker.h"

namespace {

tarnel::app::preview::Look make(std::string_view path, std::span<const std::uint8_t> bytes, std::uint32_t pixels,
                                const tarnel::app::preview::Fetch& fetch, const tarnel::app::preview::marks::Marks* marks) {
  if (path.ends_with(".crash") || std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).starts_with("crash")) {
    // A page that may not be touched: the fault is the hardware's.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = static_cast<int>(bytes.size());
  }
  if (path.ends_with(".stuck")) {
    for (;;) ::pause();
  }
  if (path.ends_with(".neighbour")) {
    // Answers with the size of what the window reads beside the file.
    auto beside = fetch(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return tarnel::app::preview::look::Kept{nullptr, beside ? *beside : "nothing"};
  }
  return tarnel::app::preview::make_marked(path, bytes, pixels, fetch, marks);
}

std::optional<std::pair<tarnel::app::preview::marks::Marks, tarnel::app::preview::marks::Marks>> compare(
    std::string_view path, const tarnel::app::preview::Sides& sides) {
  for (const auto& side : sides) {
    if (side && std::string_view(reinterpret_cast<const char*>(side->data()), side->size()).starts_with("crash")) {
      void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      *static_cast<volatile int*>(page) = 1;
    }
  }
  return tarnel::app::preview::compare_sides(path, sides);
}

}  // namespace

int main() { return tarnel::app::preview::serve(tarnel::app::preview::kWorkerFd, make, compare); }
