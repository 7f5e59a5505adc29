#pragma once
// The window's page: one WebKitGTK view showing the root view's element
// tree. The page is locked down (a policy that lets nothing load, no
// navigation, no context menu, an ephemeral session, compositing off); its
// one script, added by the application rather than by the page, applies
// the patches and posts the user's events back.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/screen.h"

typedef struct _GtkWidget GtkWidget;

namespace tarnel::app::page {

// The PNG bytes of the picture the store holds under a number; none for a
// number it does not hold. Called on the UI thread.
using Images = std::function<std::optional<std::string>(std::string_view name)>;

// The scheme the page loads pictures through: "tarnel-preview:///12".
inline constexpr const char* kImageScheme = "tarnel-preview";

class Page {
 public:
  // `view` must outlive the page. `on_probe`, when given, hears the page's
  // text and element places after every frame (the window tests' eyes).
  // `images` answers the page's pictures; without it none loads.
  explicit Page(ui::View& view, std::function<void(std::string)> on_probe = {}, Images images = {});
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  GtkWidget* widget() const;
  // Asks for a frame: the view renders, and what changed goes to the page.
  // Frames asked for before the page has loaded wait for it.
  void refresh();
  // True once the page has loaded and holds the latest frame.
  bool ready() const;

  struct Impl;

 private:
  Impl* impl_;
};

// The name of the picture a request of the image scheme asks for: the
// address's path must be "/" and a picture's number, with nothing else
// (no host, query or fragment); none otherwise.
std::optional<std::string> image_name_of(std::string_view address);

// The page's document and script, for tests that check their rules.
const std::string& document_html();
const std::string& page_script();

}  // namespace tarnel::app::page
