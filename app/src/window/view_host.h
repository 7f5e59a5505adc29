/*
 * Lets views queue work, open folders and show further views through the views::Host interface,
 * without knowing the window's class. It keeps no state beyond a reference to the window, so each
 * answer is what holds at the moment of the call.
 */
#pragma once
// The main window as its views see it: each call forwards to `Companion`.

#include "app/views/host/host.h"

namespace tarnel::app::window {

// A declaration is enough while only a reference is held; the bodies that need the whole class are
// in view_host.cpp.
class Companion;

class ViewHost final : public views::Host {
 public:
  explicit ViewHost(Companion& window) : window_(window) {}

  ui::Executor& executor() override;
  ui::Clock& clock() override;
  void redraw() override;
  void run_from_button(std::string asked_by, work::Action action) override;
  bool busy() const override;
  std::size_t waiting() const override;
  // Null while nothing runs. Use the pointer at once: it leads into state that changes as work
  // proceeds.
  const work::Action* running() const override;
  bool is_running_from(std::string_view id) const override;
  void ask(dialogs::Confirm confirm) override;
  void busy_with(std::string word) override;
  void done_with(std::string_view word) override;
  const std::optional<std::filesystem::path>& folder() const override;
  const verbs::Status* look() const override;
  void open(const std::filesystem::path& folder) override;
  void open_joined(const std::filesystem::path& folder, std::optional<work::Problem> problem) override;
  void open_made(const server::Made& made) override;
  void open_moved(const std::filesystem::path& folder, const tolva_client::Address& address,
                  std::vector<std::string> said) override;
  void show(std::shared_ptr<views::DialogView> view) override;
  void close(const views::DialogView& view) override;
  void copy(std::string_view text) override;
  bool open_address(const std::string& address) override;
  void choose_folder(std::string prompt,
                     std::function<void(std::optional<std::filesystem::path>)> chosen) override;
  void reveal(const std::filesystem::path& path) override;
  int window_width() const override;
  int window_height() const override;
  void bring_back(const std::string& path, const std::string& version) override;
  void hold_in_scene(const std::string& path) override;
  void show_file(std::string_view relative) override;

 private:
  // Not owned: the window must outlive this host and cannot be exchanged for another.
  Companion& window_;
};

}  // namespace tarnel::app::window
