#pragma once
// One clashing file while a clash is sorted out: what kind of clash it is,
// mine against theirs (as lines compared, or as two previews with the
// clash's marks), and the buttons that keep one side or show the file.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/compare/compare.h"
#include "app/views/files/previews.h"
#include "app/views/host/host.h"
#include "app/work/work.h"
#include "error/conflict_entry.h"
#include "verbs/versions/compare.h"

namespace tarnel::app::views::files {

// The explanation of a clash by its kind; a kind this system does not know
// reads as the same lines changed.
std::string clash_explained(ClashKind kind);

using CompareCall = std::function<work::Or<verbs::versions::Compared>(
    const std::filesystem::path&, std::string_view, const verbs::versions::Side&, const verbs::versions::Side&)>;

class ClashView final : public DialogView, public std::enable_shared_from_this<ClashView> {
 public:
  // Mine and theirs, as the core names the sides of an open clash.
  static constexpr const char* kMine = ":2";
  static constexpr const char* kTheirs = ":3";

  // Starts the line comparison at once when the file is compared as lines.
  static std::shared_ptr<ClashView> make(Host& host, Previews& previews, std::filesystem::path folder,
                                         ConflictEntry entry, std::size_t index, CompareCall compare = {});
  ClashView(Host& host, Previews& previews, std::filesystem::path folder, ConflictEntry entry, std::size_t index,
            CompareCall compare);

  ui::DialogFrame frame() override;
  bool handle(const ui::Event& event) override;

  ui::Element render();
  std::optional<Marks> legend() const;
  // 0 keeps mine, 1 theirs.
  void keep_side(int side);
  bool comparing() const { return comparing_; }
  const std::optional<work::Or<verbs::versions::Compared>>& result() const { return result_; }
  const compare::Lines& lines() const { return lines_; }

 private:
  void start_comparison();
  void took(work::Or<verbs::versions::Compared> outcome);
  bool main_window_busy() const;
  bool shows_lines() const;
  Source mine() const;
  Source theirs() const;
  ui::Element draw_lines();
  ui::Element draw_previews();
  ui::Element draw_buttons() const;

  Host& host_;
  Previews& previews_;
  std::filesystem::path folder_;
  ConflictEntry entry_;
  std::size_t index_ = 0;
  CompareCall compare_;
  std::optional<PreviewKind> kind_;
  compare::Lines lines_;
  std::optional<work::Or<verbs::versions::Compared>> result_;
  bool comparing_ = false;
  std::shared_ptr<void> subscription_;
};

}  // namespace tarnel::app::views::files
