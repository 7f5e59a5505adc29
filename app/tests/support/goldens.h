#pragma once
// Screenshots in headless chromium for the tests: the tools and the chosen
// fonts, the page drawn from a view's tree, the node scripts that shoot or
// drive it, and the comparison with a golden picture.
//
// To write the goldens again after a deliberate change of the look, run the
// tests with TARNEL_UPDATE_GOLDENS=1.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/dialog.h"
#include "app/ui/element.h"
#include "json/json.h"
#include "support/scratch_folder.h"
#include "support/served_app.h"

// In a test's SetUp or body: skips the test where the browser tools or the
// fonts are missing. A machine without the tools fails under CI, which
// must take every screenshot; the fonts only ever skip.
#define TARNEL_REQUIRE_BROWSER(browser)                                      \
  do {                                                                       \
    if (const auto missing_ = (browser).find()) {                            \
      if (missing_->tools && std::getenv("CI")) FAIL() << missing_->why;     \
      GTEST_SKIP() << missing_->why;                                         \
    }                                                                        \
  } while (0)

namespace tarnel::app::goldens {

// The page as the window shows it: the tree applied by the page's own
// script under its style sheet, with nothing behind the page to hear its
// events. Its pictures load from "image-<number>.png" beside it.
std::string page_html(const ui::Element& root);

// The layer's dialog over the window's content, as the window draws it.
ui::Element over_the_window(const ui::DialogLayer& layer);

// The most pixels that may differ in a picture of that size: one in 500.
inline long tolerance(long width, long height) { return width * height / 500; }

// A node script's report names no error of the page.
void expect_no_errors(const Json& report);
// The page's report: no error, and its dialog `width` pixels wide.
void expect_dialog_width(const Json& looks, long width);

// A picture's width and height; 0 and 0 when it cannot be read.
std::pair<long, long> picture_size(const std::filesystem::path& picture);

class Browser {
 public:
  struct Missing {
    std::string why;
    bool tools;  // the browser tools, not the fonts
  };

  // What keeps the screenshots from being taken here, or nothing: then the
  // node tools and the chosen fonts are ready.
  std::optional<Missing> find();

  // The fontconfig file that chooses the fonts, for the served app too.
  const std::filesystem::path& fonts() const { return fonts_; }
  const tarnel::testing::ScratchFolder& shots() const { return shots_; }
  std::filesystem::path shot(const std::string& name) const { return shots_ / name; }
  // What the node scripts said on their standard error, run after run.
  std::string node_log() const;

  // One of the support folder's node scripts, run in the shots folder with
  // the chosen fonts; what it printed.
  std::string run_node(std::string_view script, const std::vector<std::string>& args) const;

  // Draws `root` as the page at width × height into the shot `png`; what
  // the page reported, or nothing (a failure added) when it said nothing
  // readable.
  std::optional<Json> shoot_page(const ui::Element& root, const std::string& png, int width, int height) const;

  // Runs the steps in one page of the served app at width × height, in
  // the light or dark scheme; the script's whole report, or nothing (a
  // failure added).
  std::optional<Json> run_steps(const served::Served& app, int width, int height, const Json& steps,
                                bool dark = false) const;
  // The same with no error in the page: what the steps read.
  std::vector<Json> drive(const served::Served& app, int width, int height, const Json& steps,
                          bool dark = false) const;

  // The shot `name` against its namesake in `goldens`, at most
  // `most_differing` pixels apart; with TARNEL_UPDATE_GOLDENS set, the shot
  // becomes the golden instead.
  void matches_golden(const std::string& name, const std::filesystem::path& goldens, long most_differing) const;

 private:
  tarnel::testing::ScratchFolder shots_;
  std::filesystem::path node_tools_;
  std::filesystem::path fonts_;
};

// Steps for drive.js, by the kind of step and its value.
inline Json step(const char* kind, Json value) { return Json::obj({{kind, std::move(value)}}); }
inline Json id(const char* kind, std::string element) { return step(kind, Json::str(std::move(element))); }
inline Json pair(std::string a, std::string b) {
  return Json::array({Json::str(std::move(a)), Json::str(std::move(b))});
}

// What the served window handed the clipboard, the browser and the folder
// picker; null when it did not answer.
Json seams(const served::Served& app);

}  // namespace tarnel::app::goldens
