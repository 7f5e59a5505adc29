/*
 * Carries the dialogs' requests for previews to the preview machinery and turns its answers into
 * what the dialogs draw. A request has its source and size translated, goes to the previews, and
 * comes back through a visitor that fills in the drawable form, with pictures named in the image
 * store. Finished work reaches the screen through a shared list of observers. The picture of a
 * person takes a path of its own: it is read in the background, kept in a single slot, and
 * announced to the same observers.
 */
#include "app/window/previews.h"

#include <vector>

#include "app/preview/caption.h"
#include "app/preview/worker.h"
#include "app/ui/image.h"

namespace tarnel::app::window {

namespace fs = std::filesystem;
using views::files::Made;

namespace {

// Answers that nothing is known and nothing is pending, so a caller has no result to wait for.
// Portraits fall to the base class, which answers none.
class NoCache final : public PreviewCache {
 public:
  std::optional<Made> of(const views::files::Source&, views::files::Size, std::uint64_t) override {
    return std::nullopt;
  }
  std::optional<Made> known(const views::files::Source&, views::files::Size) const override { return std::nullopt; }
  bool pending(const views::files::Source&, views::files::Size) const override { return false; }
  void fetch(const views::files::Source&, views::files::Size) override {}
  std::shared_ptr<void> observe(std::function<void()>) override { return nullptr; }
  void looked(bool) override {}
  void turn_to(std::optional<fs::path>) override {}
  std::optional<std::string> png(std::string_view) const override { return std::nullopt; }
};

// Those who redraw when a preview arrives, for as long as they keep their
// token.
struct Observers {
  // Weak, so the list keeps no observer alive: the token handed out by add is the owner, and
  // dropping it ends the calls.
  std::vector<std::weak_ptr<std::function<void()>>> list;

  std::shared_ptr<void> add(std::function<void()> changed) {
    auto token = std::make_shared<std::function<void()>>(std::move(changed));
    // Dead entries are swept here, when a new one joins, so the list does not grow with each
    // observer that has come and gone.
    std::erase_if(list, [](const auto& weak) { return weak.expired(); });
    list.push_back(token);
    return token;
  }
  void tell() {
    // A redraw may drop a token or add one: tell those there now.
    const auto now = list;
    for (const auto& weak : now) {
      // The lock also keeps the function alive through its own call, even if that call drops its
      // token.
      if (auto changed = weak.lock()) (*changed)();
    }
  }
};

class Cache final : public PreviewCache {
 public:
  Cache(std::optional<fs::path> folder, preview::PreviewsSetup setup)
      : store_(std::make_shared<preview::ImageStore>()),
        observers_(std::make_shared<Observers>()),
        previews_(std::move(folder), with_ours(std::move(setup))) {}

  std::optional<Made> of(const views::files::Source& source, views::files::Size size, std::uint64_t limit) override {
    auto preview = previews_.of(cache_source(source), cache_size(size), limit);
    if (!preview) return std::nullopt;
    return made_of(*preview, *store_);
  }
  std::optional<Made> known(const views::files::Source& source, views::files::Size size) const override {
    // The pointer stays inside this call: the caller gets a Made of its own, not a view into the
    // cache.
    const preview::Preview* preview = previews_.known(cache_source(source), cache_size(size));
    if (!preview) return std::nullopt;
    return made_of(*preview, *store_);
  }
  bool pending(const views::files::Source& source, views::files::Size size) const override {
    return previews_.pending(cache_source(source), cache_size(size));
  }
  void fetch(const views::files::Source& source, views::files::Size size) override {
    previews_.fetch(cache_source(source), cache_size(size));
  }
  std::shared_ptr<void> observe(std::function<void()> changed) override {
    return observers_->add(std::move(changed));
  }
  void looked(bool may_fetch) override { previews_.looked(may_fetch); }
  // The portrait slot is left as it is, since it is keyed by login and bytes and not by folder.
  void turn_to(std::optional<fs::path> folder) override { previews_.turn_to(std::move(folder)); }
  std::optional<std::string> png(std::string_view name) const override { return store_->png(name); }

  std::optional<std::string> portrait(std::string_view login, std::string_view bytes) override {
    std::optional<Portrait>& held = *portrait_;
    // The same login with the same bytes is read once, even when the reading gave no image; a
    // change in either one starts again. Until an image is there the answer is none, and the
    // observers are told when to ask again.
    if (!held || held->login != login || held->bytes != bytes) {
      // The old image leaves the store before its slot is overwritten, as the slot holds the
      // handle needed to release it.
      if (held && held->image) store_->release(held->image);
      held = Portrait{std::string(login), std::string(bytes), nullptr};
      read_portrait(*held);
    }
    if (!held->image) return std::nullopt;
    return store_->name_of(held->image);
  }

 private:
  // GitHub sends the picture at the size the header shows it.
  static constexpr std::uint32_t kPortraitSize = 64;
  struct Portrait {
    std::string login;
    std::string bytes;
    preview::SharedImage image;
  };

  preview::PreviewsSetup with_ours(preview::PreviewsSetup setup) {
    // The cache may outlive neither; a late call finds them still there.
    setup.changed = [observers = observers_] { observers->tell(); };
    setup.release = [store = store_](const preview::SharedImage& image) { store->release(image); };
    // Readers given in the setup win. Without a make, the worker readers supply it, and also a
    // compare if none was given; a setup with its own make keeps its compare as it is, even when
    // empty.
    if (!setup.make) {
      auto readers = preview::worker_readers(preview::worker_program());
      setup.make = std::move(readers.make);
      if (!setup.compare) setup.compare = std::move(readers.compare);
    }
    // Kept so that portraits go through the same reader and executor as the files.
    make_ = setup.make;
    executor_ = setup.executor;
    return setup;
  }

  // A person's picture is outside bytes like any file's: it is read in the
  // readers' process, off the UI thread, and shows once it is there.
  void read_portrait(const Portrait& wanted) {
    const auto extension = picture_extension(wanted.bytes);
    // With an unknown format, no executor or no reader, no job starts and the slot stays without
    // an image.
    if (!extension || !executor_ || !make_) return;
    // The job captures copies and shared handles, not the cache itself, so it can finish after the
    // cache is gone. Its weak hold on the slot is how it finds that out.
    executor_->background([make = make_, path = "portrait." + *extension, wanted, slot = std::weak_ptr(portrait_),
                           observers = observers_]() -> ui::Apply {
      const auto* data = reinterpret_cast<const std::uint8_t*>(wanted.bytes.data());
      const preview::Look look =
          make(preview::Size::Small, path, {data, wanted.bytes.size()}, kPortraitSize, {}, nullptr);
      const auto* picture = std::get_if<preview::look::Picture>(&look);
      preview::SharedImage image = picture ? picture->image : nullptr;
      return [slot, wanted, image, observers] {
        auto held = slot.lock();
        // The slot may have moved on during the reading: if the same login now has other bytes,
        // this result belongs to the old picture and is dropped.
        if (!held || !*held || (*held)->login != wanted.login || (*held)->bytes != wanted.bytes) return;
        (*held)->image = image;
        if (image) observers->tell();
      };
    });
  }

  // The formats GitHub sends pictures in, by their first bytes.
  static std::optional<std::string> picture_extension(std::string_view bytes) {
    using namespace std::string_view_literals;
    if (bytes.starts_with("\x89PNG\r\n\x1a\n"sv)) return "png";
    if (bytes.starts_with("\xff\xd8\xff"sv)) return "jpg";
    if (bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv)) return "gif";
    // A RIFF file has its tag in bytes 0 to 3, a length in 4 to 7 and its format in 8 to 11, hence
    // at least 12 bytes.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) return "webp";
    return std::nullopt;
  }

  std::shared_ptr<preview::ImageStore> store_;
  std::shared_ptr<Observers> observers_;
  std::shared_ptr<std::optional<Portrait>> portrait_ = std::make_shared<std::optional<Portrait>>();
  // Set while `previews_` is made, before it.
  preview::Make make_;
  ui::Executor* executor_ = nullptr;
  // Must stay the last member: building its argument runs with_ours, which reads store_ and
  // observers_ and sets make_ and executor_, so those have to be constructed already.
  preview::Previews previews_;
};

dialogs::Mark mark_of(preview::marks::Mark mark) {
  switch (mark) {
    case preview::marks::Mark::Changed: return dialogs::Mark::Changed;
    case preview::marks::Mark::Theirs: return dialogs::Mark::TheirChange;
    case preview::marks::Mark::Added: return dialogs::Mark::Added;
    case preview::marks::Mark::Removed: return dialogs::Mark::Removed;
    case preview::marks::Mark::Clashing: return dialogs::Mark::Clashing;
  }
  return dialogs::Mark::Changed;
}

views::files::Marks marks_of(const preview::marks::Legend& legend) {
  views::files::Marks marks;
  for (const auto& row : legend.rows) marks.legend.emplace_back(mark_of(row.mark), static_cast<std::size_t>(row.count));
  marks.names = legend.paths;
  marks.more = static_cast<std::size_t>(legend.more);
  return marks;
}

// The element's id is the drawing view's to choose.
std::optional<ui::Element> picture_of(const preview::SharedImage& image, preview::ImageStore& store) {
  // An image without area gives no element, yet the kind set by the caller stands, so a Made may
  // be a Picture with no picture in it.
  if (!image || image->width == 0 || image->height == 0) return std::nullopt;
  return ui::image("preview-image", store.name_of(image));
}

// The visitor behind made_of: each overload sets the kind and the fields its look can fill,
// leaving the others at their defaults. A new kind of look needs an overload here for the visit to
// compile.
struct Making {
  preview::ImageStore& store;
  Made& made;

  void operator()(const preview::look::Picture& look) {
    made.kind = Made::Kind::Picture;
    made.picture = picture_of(look.image, store);
  }
  void operator()(const preview::look::Model& look) {
    made.kind = Made::Kind::Model;
    made.picture = picture_of(look.image, store);
    if (look.legend) made.marks = marks_of(*look.legend);
  }
  void operator()(const preview::look::Sound& look) {
    made.kind = Made::Kind::Sound;
    if (look.slices) made.wave.assign(look.slices->begin(), look.slices->end());
    made.seconds = look.seconds;
  }
  void operator()(const preview::look::Kept& look) {
    made.kind = Made::Kind::Thumbnail;
    made.picture = picture_of(look.image, store);
  }
  void operator()(const preview::look::NotFetched&) { made.kind = Made::Kind::NotFetched; }
  void operator()(const preview::look::Failed&) { made.kind = Made::Kind::None; }
  void operator()(const preview::look::Gone&) { made.kind = Made::Kind::Gone; }
};

}  // namespace

std::unique_ptr<PreviewCache> no_preview_cache() { return std::make_unique<NoCache>(); }

std::unique_ptr<PreviewCache> preview_cache(std::optional<fs::path> folder, preview::PreviewsSetup setup) {
  return std::make_unique<Cache>(std::move(folder), std::move(setup));
}

// Sets no readers, which is what makes with_ours choose the worker ones. The executor is kept by
// pointer and must outlive the cache.
std::unique_ptr<PreviewCache> worker_preview_cache(ui::Executor& executor, std::optional<fs::path> folder) {
  preview::PreviewsSetup setup;
  setup.executor = &executor;
  return preview_cache(std::move(folder), std::move(setup));
}

preview::Source cache_source(const views::files::Source& source) {
  using Against = views::files::Source::Against;
  const preview::Source plain = preview::Source::at(source.version, source.path);
  switch (source.against) {
    case Against::Nothing: return plain;
    // The side named is the one compared with: version A against B on the other side asks for A
    // with B as the newer.
    case Against::OtherSide: return plain.compared(preview::against::Newer{source.compared_with});
    case Against::ThisSide: return plain.compared(preview::against::Older{source.compared_with});
    case Against::Clash: return plain.compared(preview::against::Clash{});
  }
  return plain;
}

preview::Size cache_size(views::files::Size size) {
  return size == views::files::Size::Large ? preview::Size::Large : preview::Size::Small;
}

Made made_of(const preview::Preview& preview, preview::ImageStore& store) {
  Made made;
  // Making writes into the local made by reference; the size and caption below are common to every
  // look and so stay out of the visitor.
  std::visit(Making{store, made}, preview.look);
  made.size = preview.bytes;
  made.about = preview::about(preview);
  return made;
}

}  // namespace tarnel::app::window
