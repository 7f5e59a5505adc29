/*
 * Turns file sizes on disk (downloads) and printed text (uploads) into Progress reports for the
 * Context. Download keeps the objects still awaited in pending_; measure moves whole ones out into
 * fetched_bytes_, adds what partial files hold and reports a sum that never falls. For uploads,
 * the output is searched backwards for the newest line that parse_lfs_progress accepts. LaidBytes
 * counts bytes as they are written and does not look at the disk.
 */
#include "context/progress.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <dirent.h>
#include <sys/stat.h>

#include "context/context.h"
#include "text/text.h"

namespace tarnel::context {
namespace {

constexpr std::size_t kIdLength = 64;
constexpr std::size_t kUploadTail = 2048;
// A full look that took 50 ms is followed by at least one second without another, unless one is
// forced, so a large pending set does not keep the disk busy.
constexpr int kFullLookRatio = 20;

std::optional<std::uint64_t> size_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

std::optional<std::uint64_t> whole_number(std::string_view digits) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check refuses trailing characters such as "12a"; an empty text or a number too large
  // for 64 bits comes back as an error.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// "3.2 MB" and the like: a figure, a blank, a unit of powers of 1000.
std::optional<std::uint64_t> bytes_of(std::string_view figure) {
  figure = text::trim(figure);
  std::size_t blank = figure.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string number(figure.substr(0, blank));
  std::string_view unit = text::trim(figure.substr(blank + 1));
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"B", 1.0}, {"KB", 1e3}, {"MB", 1e6}, {"GB", 1e9}, {"TB", 1e12}, {"PB", 1e15}};
  auto found = std::find_if(std::begin(kUnits), std::end(kUnits), [&](const auto& u) { return u.first == unit; });
  if (found == std::end(kUnits)) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // from_chars also reads "nan" and "inf". NaN would slip past both range checks below, while
  // infinity is caught by the upper one.
  if (error != std::errc() || end != number.data() + number.size() || std::isnan(value)) return std::nullopt;
  double bytes = value * found->second;
  if (bytes <= 0) return 0;
  // Converting a double outside the target's range is undefined, so both ends are clamped first.
  // "3.2 MB" passes through as 3200000.
  if (bytes >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(bytes);
}

// The pieces of the last 2048 bytes of `output`, last first.
std::optional<Progress> latest_progress(std::string_view output) {
  if (output.size() > kUploadTail) output = output.substr(output.size() - kUploadTail);
  std::string text = text::utf8_lossy(output);
  std::string_view rest = text;
  while (true) {
    // A carriage return ends a piece too, since a progress line may be redrawn in place. Empty
    // pieces, as after a final line feed, simply fail to parse, and each round shortens rest, so
    // the loop ends.
    std::size_t cut = rest.find_last_of("\r\n");
    std::string_view piece = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    if (auto progress = parse_lfs_progress(piece)) return progress;
    if (cut == std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, cut);
  }
}

}  // namespace

std::filesystem::path lfs_object_path(const std::filesystem::path& objects, std::string_view id) {
  // An id shorter than two characters makes the second substr throw std::out_of_range.
  return objects / std::string(id.substr(0, 2)) / std::string(id.substr(2, 2)) / std::string(id);
}

std::optional<Progress> parse_lfs_progress(std::string_view line) {
  std::size_t open = line.find("% (");
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t close = line.find("), ", open);
  if (close == std::string_view::npos) return std::nullopt;
  // In "50% (1/2), 3.2 MB | 1 MB/s" this is "1/2", and the text after "), " up to the bar is "3.2
  // MB".
  std::string_view counts = line.substr(open + 3, close - open - 3);
  std::size_t slash = counts.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto done = whole_number(counts.substr(0, slash));
  auto total = whole_number(counts.substr(slash + 1));
  if (!done || !total) return std::nullopt;
  std::string_view after = line.substr(close + 3);
  // Without a bar, npos makes the substr below take the whole remainder.
  std::size_t bar = after.find(" | ");
  auto bytes = bytes_of(after.substr(0, bar));
  if (!bytes) return std::nullopt;
  return Progress{std::nullopt, *done, *total, *bytes, true};
}

Download::Download(std::filesystem::path objects_folder, const std::vector<Pointer>& pointers)
    : objects_(std::move(objects_folder)), unfinished_(objects_.parent_path() / "incomplete") {
  // emplace keeps the first size given for an id; both totals are then taken from the map, so
  // duplicates count once.
  for (const Pointer& pointer : pointers) pending_.emplace(pointer.id, pointer.size);
  files_total_ = pending_.size();
  for (const auto& [id, size] : pending_) total_bytes_ += size;
}

void Download::check_fetched(const std::string& id) {
  auto found = pending_.find(id);
  if (found == pending_.end()) return;
  auto size = size_of(lfs_object_path(objects_, id));
  // Only an exact size match counts as whole. Erasing the entry along with adding its bytes keeps
  // an object from being counted twice.
  if (!size || *size != found->second) return;
  fetched_bytes_ += found->second;
  pending_.erase(found);
}

void Download::full_look() {
  auto started = std::chrono::steady_clock::now();
  std::vector<std::string> ids;
  // The ids are copied because check_fetched erases from pending_, which would invalidate an
  // iterator walking it.
  for (const auto& [id, size] : pending_) ids.push_back(id);
  for (const std::string& id : ids) check_fetched(id);
  last_full_look_end_ = std::chrono::steady_clock::now();
  last_full_look_took_ = *last_full_look_end_ - started;
}

std::map<std::string, std::uint64_t> Download::partial_sizes() const {
  std::map<std::string, std::uint64_t> partial;
  DIR* dir = ::opendir(unfinished_.c_str());
  if (dir == nullptr) return partial;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() < kIdLength || !text::is_utf8(name)) continue;
    // A continuation byte right after the 64th means the cut would split a character, so the name
    // does not begin with an id.
    if (name.size() > kIdLength && (static_cast<unsigned char>(name[kIdLength]) & 0xC0) == 0x80) continue;
    std::string id(name.substr(0, kIdLength));
    auto expected = pending_.find(id);
    if (expected == pending_.end()) continue;
    auto size = size_of(unfinished_ / std::string(name));
    if (!size) continue;
    std::uint64_t counted = std::min(*size, expected->second);
    // Several partial files of one object are not summed: the largest counts, capped at the
    // expected size. Files of 300 and 500 bytes for a 400-byte object give 400.
    partial[id] = std::max(partial[id], counted);
  }
  ::closedir(dir);
  return partial;
}

Progress Download::measure(bool forced) {
  auto now = std::chrono::steady_clock::now();
  bool due = forced || !last_full_look_end_ || now - *last_full_look_end_ >= kFullLookRatio * last_full_look_took_;
  if (due) full_look();
  std::map<std::string, std::uint64_t> partial = partial_sizes();
  // A partial file that went away may have become a whole object.
  for (const std::string& id : last_partial_) {
    // This notices a finished object at the next measure, without waiting for a full look.
    if (!partial.contains(id)) check_fetched(id);
  }
  last_partial_.clear();
  for (const auto& [id, size] : partial) last_partial_.push_back(id);
  std::uint64_t bytes = fetched_bytes_;
  for (const auto& [id, size] : partial) {
    if (pending_.contains(id)) bytes += size;
  }
  // The figure neither falls nor passes the total: after a report of 700, a look that finds 500
  // still reports 700.
  reported_bytes_ = std::min(total_bytes_, std::max(reported_bytes_, bytes));
  return Progress{total_bytes_, files_total_ - pending_.size(), files_total_, reported_bytes_, false};
}

LaidBytes::LaidBytes(Context& context, std::uint64_t total_bytes, std::uint64_t laid_before,
                     std::uint64_t batch_bytes, std::function<std::pair<std::uint64_t, std::uint64_t>()> files)
    : context_(context),
      total_bytes_(total_bytes),
      laid_before_(laid_before),
      batch_bytes_(batch_bytes),
      files_(std::move(files)) {}

void LaidBytes::wrote(std::uint64_t bytes) {
  count_ += bytes;
  auto [done, all] = files_();
  // The cap keeps a batch from claiming more than its share: with 100 laid before and a batch of
  // 50, writing 60 reports 150.
  context_.progress(Progress{total_bytes_, done, all, laid_before_ + std::min(count_, batch_bytes_), false});
}

void report_download_tick(Context& context, Download& download) { context.progress(download.measure(false)); }

void report_upload_output(Context& context, std::string_view out, std::string_view err) {
  for (std::string_view output : {out, err}) {
    if (auto progress = latest_progress(output)) {
      context.progress(*progress);
      return;
    }
  }
}

}  // namespace tarnel::context
