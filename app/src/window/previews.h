#pragma once
// The previews the window and its dialogs show: the one cache of the
// window, seen through the dialogs' seam, with what only the window tells
// it (each look at the folder, another folder) and the pictures the page
// loads by their number.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/preview/image_store.h"
#include "app/preview/look.h"
#include "app/preview/previews.h"
#include "app/preview/source.h"
#include "app/ui/executor.h"
#include "app/views/files/previews.h"

namespace tarnel::app::window {

class PreviewCache : public views::files::Previews {
 public:
  // After every look at the game folder; downloads only when `may_fetch`.
  virtual void looked(bool may_fetch) = 0;
  // The window shows another game folder (or none): nothing made for the
  // one before may show any more.
  virtual void turn_to(std::optional<std::filesystem::path> folder) = 0;
  // The PNG bytes of a picture the previews hold, by its number.
  virtual std::optional<std::string> png(std::string_view name) const = 0;
  // The number of a person's picture (as GitHub sent it) once read, held
  // until another picture takes its place; none for bytes that are no
  // picture.
  virtual std::optional<std::string> portrait(std::string_view login, std::string_view bytes) {
    (void)login;
    (void)bytes;
    return std::nullopt;
  }
};

// Makes nothing: every file shows its kind's icon.
std::unique_ptr<PreviewCache> no_preview_cache();

// The window's cache over `preview::Previews`, its pictures in an image
// store of its own. `setup` may hold a test's shelf and readers; its
// `changed` and `release` are the cache's own.
std::unique_ptr<PreviewCache> preview_cache(std::optional<std::filesystem::path> folder,
                                            preview::PreviewsSetup setup);
// The same with the readers in worker processes beside this program.
std::unique_ptr<PreviewCache> worker_preview_cache(ui::Executor& executor,
                                                   std::optional<std::filesystem::path> folder);

// What a dialog's source and size ask of the cache. A version compared
// with the one beside it is the older side; the pinned one the newer.
preview::Source cache_source(const views::files::Source& source);
preview::Size cache_size(views::files::Size size);

// A finished preview as the dialogs and rows draw it; its picture is
// named in `store` for as long as the cache holds it.
views::files::Made made_of(const preview::Preview& preview, preview::ImageStore& store);

}  // namespace tarnel::app::window
