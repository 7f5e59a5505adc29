#pragma once
// The window's one preview cache. Views ask it each time they draw; it
// decides whether what it holds is still good, queues what must be made in
// one of two lanes (so that a slow large preview never holds up the
// thumbnails), runs at most one batch per lane on the background executor,
// shares finished previews between requests for equal content, and drops
// what nobody asked for during two looks at the folder.
// Every call is made on the UI thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/preview/batch.h"
#include "app/preview/look.h"
#include "app/preview/shelf.h"
#include "app/preview/source.h"
#include "app/ui/executor.h"

namespace tarnel::app::preview {

// Download limits of the asking views.
inline constexpr std::uint64_t kRowLimit = 8388608;
inline constexpr std::uint64_t kPaneLimit = 67108864;
inline constexpr std::uint64_t kNoDownload = 0;
inline constexpr std::uint64_t kNoLimit = UINT64_MAX;

struct PreviewsSetup {
  ui::Executor* executor = nullptr;
  OpenShelf open_shelf = open_core_shelf;
  // The readers and the scene comparisons: one worker process per lane
  // unless a test says otherwise (a test's own `make` compares in-process).
  Make make;
  Compare compare;
  std::function<void()> changed;  // the views redraw
  std::function<void(const SharedImage&)> release;  // out of the window's image store
};

// Each lane's own worker process of `program`, for making and comparing.
struct Readers {
  Make make;
  Compare compare;
};
Readers worker_readers(std::filesystem::path program);

class Previews {
 public:
  Previews(std::optional<std::filesystem::path> folder, PreviewsSetup setup);
  ~Previews();
  Previews(const Previews&) = delete;
  Previews& operator=(const Previews&) = delete;

  // The preview held now, if any (an old one while a new one is made).
  std::optional<Preview> of(const Source& source, Size size, std::uint64_t limit);
  // Makes it again with no download limit, unless it is being made.
  void fetch(const Source& source, Size size);
  const Preview* known(const Source& source, Size size) const;
  bool pending(const Source& source, Size size) const;
  void forget(std::string_view path, Size size);
  void looked(bool may_fetch);
  void turn_to(std::optional<std::filesystem::path> folder);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarnel::app::preview
