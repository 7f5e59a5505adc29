/*
 * Stands in for the window by keeping plain public fields: a test sets those the views read, and
 * looks afterwards at the lists their calls have filled. Nothing is carried out, so a request to
 * open a folder only lands in a list and leaves open_folder as it was. The busy flag, the queue's
 * length and the running action are set separately and do not follow from one another. Work given
 * to the executor or the clock waits until the test moves them on.
 */
#pragma once
// A main window for views under test: jobs and timers run by hand, and
// every request a view makes of the window or the platform is recorded.

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/clock.h"
#include "app/ui/executor.h"
#include "app/views/host/host.h"

namespace tarnel::app::views_testing {

class FakeHost final : public views::Host {
 public:
  ui::ManualExecutor jobs;
  ui::ManualClock time;
  std::size_t redraws = 0;
  // Runs at every redraw: a test that reads each frame a view shows.
  std::function<void()> on_redraw{};
  // The queue's answer: while `queue_busy`, requests are dropped.
  bool queue_busy = false;
  // What the queue holds and runs, as views read it.
  std::size_t queued = 0;
  // Kept as a value because running() hands out a pointer into it; changing or clearing it affects
  // a pointer a view still holds.
  std::optional<work::Action> runs;
  std::vector<std::pair<std::string, work::Action>> handed;
  std::vector<dialogs::Confirm> asked;
  std::vector<std::string> activities;
  std::optional<std::filesystem::path> open_folder;
  std::optional<verbs::Status> last_look;
  std::vector<std::filesystem::path> opened;
  std::vector<std::pair<std::filesystem::path, std::optional<work::Problem>>> joined;
  std::vector<server::Made> made;
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> moved;
  std::vector<std::shared_ptr<views::DialogView>> shown;
  // Addresses for telling which view was closed, not for use: the view may be gone by the time a
  // test reads them.
  std::vector<const views::DialogView*> closed;
  std::vector<std::string> copied;
  std::vector<std::string> addresses;
  bool browser_opens = true;
  std::vector<std::string> prompts;
  // What the folder picker answers next, in order; none left: cancelled.
  std::deque<std::optional<std::filesystem::path>> folder_answers;
  std::vector<std::filesystem::path> revealed;
  // The file dialogs' part of the window.
  int width = 1200;
  int height = 900;
  std::vector<std::pair<std::string, std::string>> brought_back;
  std::vector<std::string> held_in_scene;
  std::vector<std::string> shown_files;

  ui::Executor& executor() override { return jobs; }
  ui::Clock& clock() override { return time; }
  void redraw() override {
    // Counted before the hook runs, so on_redraw sees a number that includes its own frame.
    ++redraws;
    if (on_redraw) on_redraw();
  }
  void run_from_button(std::string asked_by, work::Action action) override {
    // An action is dropped without a trace both while the queue is busy and while no folder is
    // open, so a test that expects one in `handed` must set open_folder first.
    if (!queue_busy && open_folder) handed.emplace_back(std::move(asked_by), std::move(action));
  }
  bool busy() const override { return queue_busy; }
  std::size_t waiting() const override { return queued; }
  const work::Action* running() const override { return runs ? &*runs : nullptr; }
  bool is_running_from(std::string_view) const override { return false; }
  void ask(dialogs::Confirm confirm) override { asked.push_back(std::move(confirm)); }
  void busy_with(std::string word) override { activities.push_back(std::move(word)); }
  void done_with(std::string_view word) override {
    // Takes away one entry at a time: a word begun twice needs ending twice, and a word not in the
    // list is ignored.
    if (auto found = std::ranges::find(activities, word); found != activities.end()) activities.erase(found);
  }
  const std::optional<std::filesystem::path>& folder() const override { return open_folder; }
  const verbs::Status* look() const override { return last_look ? &*last_look : nullptr; }
  void open(const std::filesystem::path& folder) override { opened.push_back(folder); }
  void open_joined(const std::filesystem::path& folder, std::optional<work::Problem> problem) override {
    joined.emplace_back(folder, std::move(problem));
  }
  void open_made(const server::Made& game) override { made.push_back(game); }
  // The address is not kept; a test can read back only the folder and what was said.
  void open_moved(const std::filesystem::path& folder, const tolva_client::Address&,
                  std::vector<std::string> said) override {
    moved.emplace_back(folder, std::move(said));
  }
  void show(std::shared_ptr<views::DialogView> view) override { shown.push_back(std::move(view)); }
  void close(const views::DialogView& view) override {
    closed.push_back(&view);
    // Matches by address, not by content. It may let go of the last reference and destroy the
    // view, so `view` must not be touched after this.
    std::erase_if(shown, [&](const auto& each) { return each.get() == &view; });
  }
  void copy(std::string_view text) override { copied.emplace_back(text); }
  bool open_address(const std::string& address) override {
    // Recorded even when browser_opens is false, so a test of the failure can still see which
    // address was tried.
    addresses.push_back(address);
    return browser_opens;
  }
  void choose_folder(std::string prompt,
                     std::function<void(std::optional<std::filesystem::path>)> chosen) override {
    prompts.push_back(std::move(prompt));
    std::optional<std::filesystem::path> answer;
    if (!folder_answers.empty()) {
      answer = folder_answers.front();
      // Taken off before the callback runs, so a callback that asks for another folder gets the
      // next answer.
      folder_answers.pop_front();
    }
    // The answer comes before choose_folder returns, with no job or timer to run first.
    chosen(std::move(answer));
  }
  void reveal(const std::filesystem::path& path) override { revealed.push_back(path); }
  int window_width() const override { return width; }
  int window_height() const override { return height; }
  void bring_back(const std::string& path, const std::string& version) override {
    brought_back.emplace_back(path, version);
  }
  void hold_in_scene(const std::string& path) override { held_in_scene.push_back(path); }
  void show_file(std::string_view relative) override { shown_files.emplace_back(relative); }
};

}  // namespace tarnel::app::views_testing
