#pragma once
// What the file dialogs ask of the previews: which kind of preview a file
// gets, which version of it (and compared against what) a pane shows, and
// the previews as they stand in the cache. The previews themselves are made
// elsewhere; until they are, `NoPreviews` answers that nothing is made and
// the panes show each kind's icon.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dialogs/thumb.h"
#include "app/ui/element.h"

namespace tarnel::app::views::files {

using dialogs::PreviewKind;

// By the path's lower-cased extension; none for a file with no preview.
std::optional<PreviewKind> preview_kind(std::string_view path);

// One version of one file, as a pane shows it.
struct Source {
  // The version's id; empty for the file in the folder, ":2" and ":3" for
  // the two sides of an open clash.
  std::string version{};
  std::string path{};
  // What the version is compared against for its marks: none, another
  // version (on the other side, or on this one), or the open clash.
  enum class Against : std::uint8_t { Nothing, OtherSide, ThisSide, Clash };
  Against against = Against::Nothing;
  std::string compared_with{};

  friend bool operator==(const Source&, const Source&) = default;
};

Source source_at(std::string version, std::string path);
// Only the scene kinds that previews mark (Roblox places and glTF) take
// the comparison; any other file stays plain.
Source against(Source source, const Source& other, bool other_side);
Source against_clash(Source source);
Source plain(const Source& source);

enum class Size : std::uint8_t { Small, Large };
// The largest stored version a pane lets the previews fetch by itself.
inline constexpr std::uint64_t kPaneLimit = 64ull << 20;

// The marks over a model preview, and the parts they name.
struct Marks {
  std::vector<std::pair<dialogs::Mark, std::size_t>> legend{};
  std::vector<std::string> names{};
  std::size_t more = 0;
  friend bool operator==(const Marks&, const Marks&) = default;
};

// A made preview.
struct Made {
  enum class Kind : std::uint8_t { Picture, Model, Sound, Thumbnail, NotFetched, None, Gone };
  Kind kind = Kind::None;
  // Picture, Model and Thumbnail: the picture as the page draws it; none
  // for a kept thumbnail without one.
  std::optional<ui::Element> picture{};
  std::optional<Marks> marks{};          // Model
  std::vector<dialogs::Slice> wave{};    // Sound
  double seconds = 0;                    // Sound
  std::uint64_t size = 0;                // NotFetched: the version's size in bytes
  std::string about{};                   // the caption
};

class Previews {
 public:
  virtual ~Previews();
  // The preview's state, queueing it when it is not known yet; a stored
  // version larger than `limit` bytes is not fetched for it.
  virtual std::optional<Made> of(const Source& source, Size size, std::uint64_t limit) = 0;
  // The cached state only; queues nothing.
  virtual std::optional<Made> known(const Source& source, Size size) const = 0;
  virtual bool pending(const Source& source, Size size) const = 0;
  // Fetches the stored version and makes its preview.
  virtual void fetch(const Source& source, Size size) = 0;
  // `changed` runs whenever a preview changes, while the token is kept.
  virtual std::shared_ptr<void> observe(std::function<void()> changed) = 0;
};

class NoPreviews final : public Previews {
 public:
  std::optional<Made> of(const Source&, Size, std::uint64_t) override { return std::nullopt; }
  std::optional<Made> known(const Source&, Size) const override { return std::nullopt; }
  bool pending(const Source&, Size) const override { return false; }
  void fetch(const Source&, Size) override {}
  std::shared_ptr<void> observe(std::function<void()>) override { return nullptr; }
};

// The previews every dialog shares while no maker of previews is here.
Previews& no_previews();

}  // namespace tarnel::app::views::files
