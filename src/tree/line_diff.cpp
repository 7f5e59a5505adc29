/*
 * Finds which lines two numbered texts do not share, then groups them into changes. line_diff
 * works through a stack of boxes, each a range of a against a range of b: it strips equal ends,
 * asks MiddleSnake where to cut the rest, and pushes both halves until one side of a box is empty.
 * line_hunks walks the resulting flags in step. Giving up on a box flags all of it, so the answer
 * may be larger than needed but never pairs unequal lines.
 */
#include "tree/line_diff.h"

#include <algorithm>
#include <optional>

namespace tarnel::tree::conflict {
namespace {

constexpr std::size_t kMaxEditSearch = 1024;

struct Box {
  std::size_t a_start, a_end, b_start, b_end;
};

// x counts lines of a and y lines of b; diagonal k is the line of points where x - y = k.
struct Point {
  std::size_t x, y;  // counted from the box's start
};

// Searches a box (common prefix and suffix already stripped, both ranges
// non-empty) for the point where it should be split.
class MiddleSnake {
 public:
  MiddleSnake(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b)
      : a_(a), b_(b), n_(static_cast<std::ptrdiff_t>(a.size())),
        m_(static_cast<std::ptrdiff_t>(b.size())) {
    limit_ = static_cast<std::ptrdiff_t>(
        std::min<std::size_t>((a.size() + b.size() + 1) / 2, kMaxEditSearch));
    // Shifts diagonals, which may be negative, to table indexes. With limit_ 4 the 11 cells cover
    // diagonals -5 to 5, one beyond each end, because next_x reads both neighbours.
    offset_ = limit_ + 1;
    forward_.assign(static_cast<std::size_t>(2 * limit_ + 3), -1);
    backward_.assign(forward_.size(), -1);
    // Seeds diagonal 1 so that round 0, which takes its x from the diagonal above, starts at x =
    // 0, y = 0.
    forward_[static_cast<std::size_t>(offset_ + 1)] = 0;
    backward_[static_cast<std::size_t>(offset_ + 1)] = 0;
  }

  std::optional<Point> find_split() {
    const std::ptrdiff_t delta = n_ - m_;
    // The number of edits is odd exactly when n - m is. Forward round d meets backward round d - 1
    // after 2d - 1 edits, backward round d meets forward round d after 2d, so each pass tests for
    // a meeting in one case only.
    const bool odd = (delta & 1) != 0;
    for (std::ptrdiff_t d = 0; d <= limit_; ++d) {
      if (auto p = forward_pass(d, delta, odd)) return p;
      if (auto p = backward_pass(d, delta, odd)) return p;
    }
    return furthest_forward_point();
  }

 private:
  std::ptrdiff_t& fwd(std::ptrdiff_t k) { return forward_[static_cast<std::size_t>(offset_ + k)]; }
  std::ptrdiff_t& bwd(std::ptrdiff_t k) { return backward_[static_cast<std::size_t>(offset_ + k)]; }
  bool in_table(std::ptrdiff_t k) const { return k >= -limit_ - 1 && k <= limit_ + 1; }

  // A down step takes a line of b and leaves x alone; a right step takes a line of a. The
  // outermost diagonals have one neighbour from the previous round, so there is no choice.
  static std::ptrdiff_t next_x(std::ptrdiff_t k, std::ptrdiff_t d, std::ptrdiff_t below,
                               std::ptrdiff_t above) {
    // One step down from diagonal k + 1, or one step right from k - 1,
    // whichever reaches further.
    if (k == -d || (k != d && below < above)) return above;
    return below + 1;
  }

  std::optional<Point> forward_pass(std::ptrdiff_t d, std::ptrdiff_t delta, bool odd) {
    // After d edits only diagonals of d's parity can be reached, hence the step of 2. f_start_ and
    // f_end_ drop diagonals that have run off the box.
    for (std::ptrdiff_t k = -d + f_start_; k <= d - f_end_; k += 2) {
      std::ptrdiff_t x = next_x(k, d, fwd(k - 1), fwd(k + 1));
      std::ptrdiff_t y = x - k;
      while (x < n_ && y < m_ && a_[static_cast<std::size_t>(x)] == b_[static_cast<std::size_t>(y)]) {
        ++x;
        ++y;
      }
      fwd(k) = x;
      if (x > n_) {
        f_end_ += 2;
      } else if (y > m_) {
        f_start_ += 2;
      } else if (odd) {
        // The same diagonal counted from the far corner. In_table matters when lengths differ
        // widely: for 5000 and 10 lines, diagonal 0 maps to 4990, far outside a table ending at
        // 1025.
        std::ptrdiff_t kb = delta - k;
        if (in_table(kb) && bwd(kb) != -1 && x >= n_ - bwd(kb)) {
          return Point{static_cast<std::size_t>(x), static_cast<std::size_t>(y)};
        }
      }
    }
    return std::nullopt;
  }

  std::optional<Point> backward_pass(std::ptrdiff_t d, std::ptrdiff_t delta, bool odd) {
    for (std::ptrdiff_t k = -d + b_start_; k <= d - b_end_; k += 2) {
      std::ptrdiff_t x = next_x(k, d, bwd(k - 1), bwd(k + 1));
      std::ptrdiff_t y = x - k;
      while (x < n_ && y < m_ &&
             a_[static_cast<std::size_t>(n_ - x - 1)] == b_[static_cast<std::size_t>(m_ - y - 1)]) {
        ++x;
        ++y;
      }
      bwd(k) = x;
      if (x > n_) {
        b_end_ += 2;
      } else if (y > m_) {
        b_start_ += 2;
      } else if (!odd) {
        std::ptrdiff_t kf = delta - k;
        if (in_table(kf) && fwd(kf) != -1 && fwd(kf) >= n_ - x) {
          return Point{static_cast<std::size_t>(n_ - x), static_cast<std::size_t>(m_ - y)};
        }
      }
    }
    return std::nullopt;
  }

  // The search hit its limit: the forward frontier point that got furthest.
  std::optional<Point> furthest_forward_point() {
    std::optional<Point> best;
    std::ptrdiff_t best_sum = -1;
    // These are the diagonals of the last round; cells still at -1 or beyond the box are passed
    // over.
    for (std::ptrdiff_t k = -limit_; k <= limit_; k += 2) {
      std::ptrdiff_t x = fwd(k);
      std::ptrdiff_t y = x - k;
      if (x < 0 || x > n_ || y < 0 || y > m_) continue;
      if (x + y > best_sum) {
        best_sum = x + y;
        best = Point{static_cast<std::size_t>(x), static_cast<std::size_t>(y)};
      }
    }
    return best;
  }

  std::span<const std::uint32_t> a_, b_;
  std::ptrdiff_t n_, m_;
  std::ptrdiff_t limit_ = 0, offset_ = 0;
  std::vector<std::ptrdiff_t> forward_, backward_;
  std::ptrdiff_t f_start_ = 0, f_end_ = 0, b_start_ = 0, b_end_ = 0;
};

void flag_range(std::vector<bool>& flags, std::size_t start, std::size_t end) {
  std::fill(flags.begin() + static_cast<std::ptrdiff_t>(start),
            flags.begin() + static_cast<std::ptrdiff_t>(end), true);
}

}  // namespace

LineFlags line_diff(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  LineFlags flags{std::vector<bool>(a.size(), false), std::vector<bool>(b.size(), false)};
  std::vector<Box> boxes{{0, a.size(), 0, b.size()}};
  while (!boxes.empty()) {
    Box box = boxes.back();
    boxes.pop_back();
    while (box.a_start < box.a_end && box.b_start < box.b_end && a[box.a_start] == b[box.b_start]) {
      ++box.a_start;
      ++box.b_start;
    }
    while (box.a_start < box.a_end && box.b_start < box.b_end &&
           a[box.a_end - 1] == b[box.b_end - 1]) {
      --box.a_end;
      --box.b_end;
    }
    if (box.a_start == box.a_end || box.b_start == box.b_end) {
      flag_range(flags.a, box.a_start, box.a_end);
      flag_range(flags.b, box.b_start, box.b_end);
      continue;
    }
    std::size_t n = box.a_end - box.a_start;
    std::size_t m = box.b_end - box.b_start;
    MiddleSnake search(a.subspan(box.a_start, n), b.subspan(box.b_start, m));
    std::optional<Point> split = search.find_split();
    // A cut at a corner would push the same box again and loop forever. For 1,2,3 against 1,4,3
    // the stripped box is 2 against 4; its cut is (1, 0), leaving one box with only the 2 and one
    // with only the 4.
    bool proper = split && !(split->x == 0 && split->y == 0) && !(split->x == n && split->y == m);
    if (!proper) {
      flag_range(flags.a, box.a_start, box.a_end);
      flag_range(flags.b, box.b_start, box.b_end);
      continue;
    }
    std::size_t mid_a = box.a_start + split->x;
    std::size_t mid_b = box.b_start + split->y;
    boxes.push_back({mid_a, box.a_end, mid_b, box.b_end});
    boxes.push_back({box.a_start, mid_a, box.b_start, mid_b});
  }
  return flags;
}

std::vector<Change> line_hunks(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  LineFlags flags = line_diff(a, b);
  std::vector<Change> changes;
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    // Unflagged lines are equal in number on both sides and pair up in order, so i and j can
    // advance together.
    while (i < a.size() && j < b.size() && !flags.a[i] && !flags.b[j]) {
      ++i;
      ++j;
    }
    Change change{i, i, j, j};
    while (change.a_end < a.size() && flags.a[change.a_end]) ++change.a_end;
    while (change.b_end < b.size() && flags.b[change.b_end]) ++change.b_end;
    // An empty change here means both texts are used up.
    if (change.a_end == i && change.b_end == j) break;
    changes.push_back(change);
    i = change.a_end;
    j = change.b_end;
  }
  return changes;
}

}  // namespace tarnel::tree::conflict
