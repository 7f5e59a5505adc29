/*
 * Answers for previews out of lists that a test fills by hand, and notes what the views ask for. A
 * view's `of` is written down and then answered by `known`, so both give the same preview. Setting
 * a preview tells nobody; a test calls `changed` when the view should hear of it.
 */
#pragma once
// Previews as a test sets them: what each source shows at each size, and
// what the views asked for.

#include <map>
#include <utility>
#include <vector>

#include "app/views/files/previews.h"

namespace tarnel::app::views::files::testing {

class FakePreviews final : public Previews {
 public:
  struct Asked {
    Source source;
    Size size;
    std::uint64_t limit;
  };
  std::vector<std::pair<std::pair<Source, Size>, Made>> made;
  std::vector<std::pair<Source, Size>> being_made;
  std::vector<Asked> asked;
  std::vector<std::pair<Source, Size>> fetched;
  // Holds the last observer's callback only, and is empty until something observes.
  std::function<void()> changed;

  // Adds to the end while `known` takes the first match, so setting the same source and size twice
  // leaves the first preview in force.
  void set(const Source& source, Size size, Made preview) { made.push_back({{source, size}, std::move(preview)}); }

  std::optional<Made> of(const Source& source, Size size, std::uint64_t limit) override {
    asked.push_back({source, size, limit});
    return known(source, size);
  }
  std::optional<Made> known(const Source& source, Size size) const override {
    for (const auto& [key, preview] : made) {
      if (key.first == source && key.second == size) return preview;
    }
    return std::nullopt;
  }
  bool pending(const Source& source, Size size) const override {
    for (const auto& key : being_made) {
      if (key.first == source && key.second == size) return true;
    }
    return false;
  }
  void fetch(const Source& source, Size size) override { fetched.emplace_back(source, size); }
  std::shared_ptr<void> observe(std::function<void()> on_change) override {
    changed = std::move(on_change);
    // The token is merely non-null. Letting go of it does not clear `changed`, so call that only
    // while its observer lives.
    return std::make_shared<int>(0);
  }
};

inline Made sound(double seconds) {
  Made made;
  made.kind = Made::Kind::Sound;
  made.seconds = seconds;
  made.wave = std::vector<dialogs::Slice>(64, {-0.5f, 0.5f});
  made.about = "Mono · 44 kHz";
  return made;
}

inline Made model(std::vector<std::pair<dialogs::Mark, std::size_t>> legend, std::vector<std::string> names = {},
                  std::size_t more = 0) {
  Made made;
  made.kind = Made::Kind::Model;
  made.picture = ui::box("model-picture").cls("model-picture");
  made.marks = Marks{std::move(legend), std::move(names), more};
  made.about = "120 triangles";
  return made;
}

}  // namespace tarnel::app::views::files::testing
