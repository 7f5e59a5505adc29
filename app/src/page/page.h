#pragma once
// The window's page: one WebKitGTK view showing the root view's element
// tree. The page is locked down (a policy that lets nothing load, no
// navigation, no context menu, an ephemeral session, compositing off); its
// one script, added by the application rather than by the page, applies
// the patches and posts the user's events back.

#include <functional>
#include <string>

#include "app/ui/screen.h"

typedef struct _GtkWidget GtkWidget;

namespace tarnel::app::page {

class Page {
 public:
  // `view` must outlive the page. `on_probe`, when given, hears the page's
  // text and element places after every frame (the window tests' eyes).
  explicit Page(ui::View& view, std::function<void(std::string)> on_probe = {});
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

// The page's document and script, for tests that check their rules.
const std::string& document_html();
const std::string& page_script();

}  // namespace tarnel::app::page
