#pragma once
// The history of one file of the open game: its versions newest first, two
// of them shown beside each other (as previews, or as lines compared for a
// file with no preview), and a Bring back button on each version that can
// be brought back.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/compare/compare.h"
#include "app/views/files/common.h"
#include "app/views/files/previews.h"
#include "app/views/files/versions.h"
#include "app/views/host/host.h"
#include "app/work/work.h"
#include "verbs/versions/compare.h"

namespace tarnel::app::views::files {

// How the view reaches the core; tests replace each.
struct FileCalls {
  std::function<work::Or<History>(const std::filesystem::path&, std::string_view)> history{};
  std::function<work::Or<verbs::versions::Compared>(const std::filesystem::path&, std::string_view,
                                                    const verbs::versions::Side&, const verbs::versions::Side&)>
      compare{};
  std::function<bool(const std::filesystem::path&)> on_ossel{};
  Now now = &now_ms;
};
// The core's own calls.
FileCalls core_file_calls();

class FileView final : public DialogView, public std::enable_shared_from_this<FileView> {
 public:
  static constexpr std::size_t kFirstListed = 8;
  static constexpr std::size_t kMoreListed = 16;

  // Starts loading the history at once.
  static std::shared_ptr<FileView> make(Host& host, Previews& previews, std::filesystem::path folder, std::string path,
                                        std::string version, FileCalls calls = core_file_calls());
  FileView(Host& host, Previews& previews, std::filesystem::path folder, std::string path, std::string version,
           FileCalls calls);

  ui::DialogFrame frame() override;
  bool handle(const ui::Event& event) override;

  ui::Element render();
  Shown shown() const;
  std::optional<Names> names() const;
  // The pinned source, then the beside one when there is one.
  std::pair<Source, std::optional<Source>> sources() const;
  std::optional<Marks> legend() const;
  void bring_back(const Version& version);

  const std::optional<work::Or<History>>& history() const { return history_; }
  std::size_t listed() const { return listed_; }
  const compare::Lines& lines() const { return lines_; }

 private:
  struct Comparison {
    Names names;
    std::optional<work::Or<verbs::versions::Compared>> outcome{};
  };
  void load();
  void took_history(work::Or<History> history);
  // Starts the comparison of the pair now shown when it is another pair.
  void compared();
  void took_comparison(const Names& names, work::Or<verbs::versions::Compared> outcome);
  bool main_window_busy() const;
  bool may_hold_part() const;
  int width() const;

  ui::Element draw_head() const;
  ui::Element draw_body();
  ui::Element draw_empty() const;
  ui::Element draw_previews();
  std::optional<ui::Element> draw_lines();
  ui::Element draw_list();
  ui::Element draw_row(std::size_t index, const Shown& shown);
  Source version_source(const Version& version) const;

  Host& host_;
  Previews& previews_;
  std::filesystem::path folder_;
  std::string path_;
  std::string version_;
  FileCalls calls_;
  std::optional<PreviewKind> kind_;
  bool on_ossel_ = false;
  std::optional<std::size_t> chosen_;
  std::optional<work::Or<History>> history_;
  std::optional<Comparison> comparison_;
  compare::Lines lines_;
  std::size_t listed_ = kFirstListed;
  std::shared_ptr<void> subscription_;
};

}  // namespace tarnel::app::views::files
