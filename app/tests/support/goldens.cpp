/*
 * Renders interface trees and the served app in a real browser and compares the screenshots with
 * stored pictures. Browser::find must succeed first, because it fills in the tool and font paths
 * that run_node puts on each command line. shoot_page and run_steps then start a node script,
 * which answers in JSON on its standard output. The page, the log and the screenshots share the
 * folder shots_, where matches_golden later looks for a picture by name.
 */
#include "support/goldens.h"

#include <cstdio>

#include "app/look/look.h"
#include "app/page/page.h"
#include "app/ui/diff.h"
#include "platform/file_io.h"
#include "support/built_paths.h"

namespace tarnel::app::goldens {

namespace fs = std::filesystem;
using tarnel::testing::shell_quote;

std::string page_html(const ui::Element& root) {
  // Comparing with no earlier tree gives the patches that build the whole of `root` from nothing.
  const std::string patches = ui::to_json(ui::diff(nullptr, root)).to_string();
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>" + look::style_sheet() +
         "</style></head><body><div id=\"mount\"></div><script>window.webkit = {messageHandlers: {tarnel: "
         "{postMessage() {}}}}; window.tarnelImageAddress = (name) => \"image-\" + name + \".png\";</script>"
         "<script>" +
         page::page_script() + "</script><script>window.tarnel.apply(" + Json::str(patches).to_string() +
         ");</script></body></html>";
}

// The layer must have a dialog to render, as the result is dereferenced unchecked.
ui::Element over_the_window(const ui::DialogLayer& layer) {
  ui::Element root = ui::column("companion", {ui::text("under", "The window beneath")}).cls("companion");
  root.child(*layer.render());
  return root;
}

// A report with no list of errors fails as well, so a script that stopped short of writing one
// does not pass.
void expect_no_errors(const Json& report) {
  const Json* errors = report.get("errors");
  EXPECT_TRUE(errors && errors->if_array() && errors->if_array()->empty()) << report.to_string();
}

void expect_dialog_width(const Json& looks, long width) {
  expect_no_errors(looks);
  const Json* rect = looks.get("dialog");
  // The box is four numbers with the width third; the assertion returns before at(2) could reach
  // past a shorter list.
  ASSERT_TRUE(rect && rect->if_array() && rect->if_array()->size() == 4) << looks.to_string();
  EXPECT_EQ(rect->if_array()->at(2).as_i64().value_or(0), width) << "the dialog's width on screen";
}

std::pair<long, long> picture_size(const fs::path& picture) {
  const std::string size = served::run_shell("identify -format '%w %h' " + shell_quote(picture.string()));
  // These stay 0 when the size cannot be read, so a failure comes back as {0, 0}.
  long width = 0, height = 0;
  std::sscanf(size.c_str(), "%ld %ld", &width, &height);
  return {width, height};
}

// Gives nothing when all is found. The flag tells missing browser tools (true) from a missing font
// (false), and the two paths are stored only once both are there.
std::optional<Browser::Missing> Browser::find() {
  std::optional<fs::path> node_tools;
  if (auto missing = served::missing_browser_tools(node_tools)) return Missing{std::move(*missing), true};
  auto fonts = served::chosen_fonts(shots_);
  if (!fonts) return Missing{"DejaVu Sans is missing", false};
  node_tools_ = std::move(*node_tools);
  fonts_ = std::move(*fonts);
  return std::nullopt;
}

std::string Browser::node_log() const { return platform::read_file(shots_ / "node.log").value_or(""); }

// HOME and the working folder are the shots folder, and fontconfig gets the chosen fonts, so the
// user's own set-up has less say in how pages are drawn. Each argument is quoted for the shell.
std::string Browser::run_node(std::string_view script, const std::vector<std::string>& args) const {
  std::string line = "cd " + shell_quote(shots_.path().string()) + " && HOME=" + shell_quote(shots_.path().string()) +
                     " FONTCONFIG_FILE=" + shell_quote(fonts_.string()) +
                     " NODE_PATH=" + shell_quote((node_tools_ / "node_modules").string()) + " node " +
                     shell_quote((tarnel::testing::source_dir() / "app/tests/support" / script).string());
  for (const auto& arg : args) line += " " + shell_quote(arg);
  // Errors go to the log to keep them out of the JSON on standard output; appending keeps the
  // messages of earlier runs.
  return served::run_shell(line + " 2>>" + shell_quote((shots_ / "node.log").string()));
}

std::optional<Json> Browser::shoot_page(const ui::Element& root, const std::string& png, int width,
                                        int height) const {
  // The page is written beside its picture under the same name: "menu.png" is drawn from
  // "menu.html".
  const std::string page = fs::path(png).replace_extension(".html").string();
  shots_.write(page, page_html(root));
  auto looks = Json::parse(run_node(
      "shoot_page.js", {(shots_ / page).string(), (shots_ / png).string(), std::to_string(width), std::to_string(height)}));
  if (!looks || !looks->if_object()) {
    ADD_FAILURE() << node_log();
    return std::nullopt;
  }
  return *looks;
}

std::optional<Json> Browser::run_steps(const served::Served& app, int width, int height,
                                       const Json& steps, bool dark) const {
  auto out = Json::parse(
      run_node("drive.js", {app.address(), shots_.path().string(), std::to_string(width),
                            std::to_string(height), steps.to_string(), dark ? "dark" : "light"}));
  // A run without "reads" is reported here, with both logs, so drive can count on finding it.
  if (!out || !out->get("reads")) {
    ADD_FAILURE() << node_log() << app.log();
    return std::nullopt;
  }
  return *out;
}

std::vector<Json> Browser::drive(const served::Served& app, int width, int height,
                                 const Json& steps, bool dark) const {
  const auto out = run_steps(app, width, height, steps, dark);
  if (!out) return {};
  expect_no_errors(*out);
  return *out->get("reads")->if_array();
}

// Needs the screenshot to have been taken already. With TARNEL_UPDATE_GOLDENS set, it becomes the
// new golden and nothing is compared.
void Browser::matches_golden(const std::string& name, const fs::path& goldens, long most_differing) const {
  const fs::path shot = shots_ / name;
  ASSERT_TRUE(fs::exists(shot)) << name << "\n" << node_log();
  if (std::getenv("TARNEL_UPDATE_GOLDENS")) {
    fs::create_directories(goldens);
    fs::copy_file(shot, goldens / name, fs::copy_options::overwrite_existing);
    return;
  }
  ASSERT_TRUE(fs::exists(goldens / name)) << "no golden " << name << "; write them with TARNEL_UPDATE_GOLDENS=1";
  const long differ = served::differing_pixels(shot, goldens / name);
  // A negative count means the two could not be compared; without this line it would pass the
  // upper limit below.
  EXPECT_GE(differ, 0) << name << ": not comparable (sizes differ?)";
  EXPECT_LE(differ, most_differing) << name << ": " << differ << " pixels differ; screenshot in " << shot;
}

// An answer that is not JSON comes back as a default Json with no failure recorded, so it is for
// the caller to notice.
Json seams(const served::Served& app) {
  auto said = Json::parse(served::run_shell("curl -s " + shell_quote(app.origin() + "/seams?token=" + app.token())));
  return said ? *said : Json();
}

}  // namespace tarnel::app::goldens
