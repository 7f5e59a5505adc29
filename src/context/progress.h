#pragma once
// The progress of large-file transfers, as the operation context passes it
// to whoever shows it. A download is measured in Git LFS's object store (the
// objects asked for, the finished ones and the partial files of unfinished
// ones); an upload is read from the last progress line Git LFS printed.
// Nothing here ever fails an operation: what cannot be read counts as not
// there yet.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::context {

class Context;

struct Progress {
  std::optional<std::uint64_t> total;  // bytes of the whole transfer, when known
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  bool sending = false;
  // A long step under way that is no transfer, such as a ship's checks or
  // its push; when set, the transfer fields mean nothing.
  std::string step{};

  friend bool operator==(const Progress&, const Progress&) = default;
};

// One large file to fetch, as its pointer names it.
struct Pointer {
  std::string id;  // 64 hexadecimal digits
  std::uint64_t size = 0;
};

// objects folder / first two characters / next two / the id.
std::filesystem::path lfs_object_path(const std::filesystem::path& objects, std::string_view id);

// A Git LFS progress line ("Uploading LFS objects:  50% (1/2), 3.2 MB | ...")
// as a report without a total, sending; nothing for any other line.
std::optional<Progress> parse_lfs_progress(std::string_view line);

// The measured state of one download. Used by one thread at a time.
class Download {
 public:
  // Two pointers with one id are one object.
  Download(std::filesystem::path objects_folder, const std::vector<Pointer>& pointers);

  // Moves the object out of pending once its file in the store is whole.
  void check_fetched(const std::string& id);
  // Looks at the store: every pending object when `forced`, when there was
  // no full look yet, or when the time since the last one is twenty times
  // what it took; the partial files every time.
  Progress measure(bool forced);

 private:
  void full_look();
  std::map<std::string, std::uint64_t> partial_sizes() const;

  std::filesystem::path objects_;
  std::filesystem::path unfinished_;
  std::vector<std::string> last_partial_;
  std::optional<std::chrono::steady_clock::time_point> last_full_look_end_;
  std::chrono::steady_clock::duration last_full_look_took_{};
  std::map<std::string, std::uint64_t> pending_;
  std::uint64_t files_total_ = 0;
  std::uint64_t total_bytes_ = 0;
  std::uint64_t fetched_bytes_ = 0;
  std::uint64_t reported_bytes_ = 0;
};

// The progress hook of one batch of files laid into a folder (the rest of a
// joined hosted game): counts the bytes written and reports them with the
// files finished so far, fetching.
class LaidBytes {
 public:
  // `files` gives the files finished so far and the files in all, read at
  // each report.
  LaidBytes(Context& context, std::uint64_t total_bytes, std::uint64_t laid_before, std::uint64_t batch_bytes,
            std::function<std::pair<std::uint64_t, std::uint64_t>()> files);
  void wrote(std::uint64_t bytes);

 private:
  Context& context_;
  std::uint64_t total_bytes_;
  std::uint64_t laid_before_;
  std::uint64_t batch_bytes_;
  std::uint64_t count_ = 0;
  std::function<std::pair<std::uint64_t, std::uint64_t>()> files_;
};

// The watcher of a fetch: measures and reports.
void report_download_tick(Context& context, Download& download);

// The watcher of an upload: reports the latest progress line of standard
// output, else of error output; nothing when neither holds one.
void report_upload_output(Context& context, std::string_view out, std::string_view err);

}  // namespace tarnel::context
