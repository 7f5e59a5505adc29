#pragma once
// The kit's diff view: unified diffs read into files of hunks, shown side
// by side or in one column. The rows are laid out once when the files or
// the layout change; a frame draws only the rows in view, so a comparison
// of any length costs the same to show and to scroll.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/element.h"

namespace tarnel::app::ui {

struct DiffLine {
  enum class Kind : std::uint8_t { Same, Added, Removed };
  Kind kind = Kind::Same;
  std::string text;
  // "\ No newline at end of file" followed this line.
  bool no_newline = false;
  friend bool operator==(const DiffLine&, const DiffLine&) = default;
};

struct DiffHunk {
  std::uint32_t old_start = 0, old_count = 0, new_start = 0, new_count = 0;
  std::string header;  // the hunk line as written
  std::vector<DiffLine> lines;
  friend bool operator==(const DiffHunk&, const DiffHunk&) = default;
};

struct DiffFile {
  std::string old_name;  // after "--- ", "/dev/null" for a new file
  std::string new_name;  // after "+++ "
  std::string language = "text";
  std::vector<DiffHunk> hunks;
  friend bool operator==(const DiffFile&, const DiffFile&) = default;
};

// The files of a unified diff, or why it is not one: headers out of
// place, a hunk header that does not parse, or a hunk whose lines do not
// match the counts it announced.
std::expected<std::vector<DiffFile>, std::string> read_unified(std::string_view text);

// A coloured byte range of a line; `tone` becomes a class of the page.
struct Tinted {
  std::size_t start = 0, end = 0;
  std::string tone;
};
using Highlighter = std::function<std::vector<Tinted>(std::string_view text, std::string_view language)>;
// The words shown in a file's header row.
using FileHeader = std::function<std::string(const DiffFile&)>;

enum class DiffLayout : std::uint8_t { SideBySide, OneColumn };

class DiffView {
 public:
  // Every row is this tall, in pixels, so rows in view follow from the
  // scroll offset alone.
  static constexpr int kRowHeight = 20;
  // Rows drawn beyond each edge of the view, so a fast scroll shows no gap
  // before the next frame.
  static constexpr std::size_t kSpare = 10;
  // Unchanged rows kept in view above the first change a comparison opens
  // at, so the change is met with what leads up to it.
  static constexpr std::size_t kLeadIn = 3;

  void set_files(std::vector<DiffFile> files);
  const std::vector<DiffFile>& files() const { return files_; }
  void set_layout(DiffLayout layout);
  DiffLayout layout() const { return layout_; }
  void set_highlighter(Highlighter highlighter) { highlighter_ = std::move(highlighter); }
  void set_file_header(FileHeader header) { header_ = std::move(header); }
  // Where the page's scroll area stands: its offset and height in pixels.
  void scrolled(int top, int height);
  std::size_t row_count() const { return rows_.size(); }
  // The first row drawn and one past the last.
  std::pair<std::size_t, std::size_t> drawn_rows() const;
  // Where new files open, in pixels from the top: just above their first
  // changed line, so a long hunk does not open on lines nobody changed.
  int opening() const { return opening_; }

  Element render(const std::string& id) const;

 private:
  struct Side {
    std::uint32_t number = 0;  // 0: no line on this side
    std::uint32_t line = 0;    // index into the hunk's lines
  };
  struct Row {
    enum class Kind : std::uint8_t { File, Hunk, Line } kind = Kind::Line;
    std::uint32_t file = 0, hunk = 0;
    Side old_side{}, new_side{};
  };
  void lay_out();
  int first_change_offset() const;
  Element draw_row(const std::string& id, const Row& row) const;
  Element draw_cell(const std::string& id, const DiffFile& file, const DiffHunk& hunk, const Side& side,
                    const char* which) const;

  std::vector<DiffFile> files_;
  std::vector<Row> rows_;
  DiffLayout layout_ = DiffLayout::SideBySide;
  Highlighter highlighter_;
  FileHeader header_;
  int top_ = 0;
  int height_ = 600;
  int opening_ = 0;
  // Counts the files set, so the page scrolls to each new opening even
  // where it lies where the last one did.
  unsigned openings_ = 0;
};

}  // namespace tarnel::app::ui
