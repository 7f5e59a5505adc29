#pragma once
// One batch of a lane, on a background thread: find each wanted version's
// content, download it when allowed and small enough, and make its preview
// once per content and size. Results go out one by one as they are made.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/preview/look.h"
#include "app/preview/make.h"
#include "app/preview/shelf.h"
#include "app/preview/source.h"
#include "app/preview/worker.h"

namespace tarnel::app::preview {

// Compared versions larger than this leave the preview without marks.
inline constexpr std::uint64_t kLargestCompared = 134217728;

using Cancel = std::shared_ptr<std::atomic<bool>>;

struct Wanted {
  Source source;
  Size size = Size::Small;
  Cancel cancel;
  std::uint64_t limit = 0;  // the largest content this request may download
};

struct Result {
  Source source;
  Size size = Size::Small;
  Preview preview;
  bool fetched = false;  // the content had to be downloaded first
  Cancel cancel;
};

struct FinishedKey {
  std::string key;
  Size size = Size::Small;
  friend bool operator==(const FinishedKey&, const FinishedKey&) = default;
};
struct FinishedKeyHash {
  std::size_t operator()(const FinishedKey& key) const {
    return std::hash<std::string>()(key.key) ^ static_cast<std::size_t>(key.size);
  }
};

// Finished previews by the content they were made from, shared by the UI
// thread and the batches; the mutex is held only for a lookup, an insertion
// or a clean-up.
struct Finished {
  std::mutex mutex;
  std::unordered_map<FinishedKey, Preview, FinishedKeyHash> previews;
};

// Makes one look in the lane's worker.
using Make = std::function<Look(Size lane, std::string_view path, std::span<const std::uint8_t> bytes,
                                std::uint32_t pixels, const Fetch& fetch, const marks::Marks* marks)>;

// Works out the marks of compared versions in the lane's worker.
using Compare = std::function<std::optional<std::pair<marks::Marks, marks::Marks>>(Size lane, std::string_view path,
                                                                                  const Sides& sides)>;

struct Batch {
  std::filesystem::path folder;
  std::vector<Wanted> list;
  std::shared_ptr<Finished> finished;
  bool may_fetch = true;
};

void load_all(const Batch& batch, const OpenShelf& open_shelf, const Make& make, const Compare& compare,
              const std::function<void(Result)>& send);

// The key under which equal content shares one finished preview: the
// content id, with ":" and the path for a file read from the game folder.
std::string content_key(const verbs::versions::Content& content, std::string_view path);

}  // namespace tarnel::app::preview
