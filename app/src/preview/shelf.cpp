/*
 * Reaches file versions through the core's versions operations and resolves the references a model
 * makes to files beside it. open_core_shelf builds a shelf whose calls share one context, while
 * read_content and read_beside work against the Shelf interface alone. read_beside first settles a
 * reference as text, then locates it in the model's own version, and for a file on disk also
 * resolves links before reading. Both readers fold errors into an empty result, so a caller cannot
 * tell a refused reference from a missing or oversized file.
 */
#include "app/preview/shelf.h"

#include <vector>

#include "app/work/work.h"

namespace tarnel::app::preview {
namespace {

class CoreShelf final : public Shelf {
 public:
  CoreShelf(std::filesystem::path folder, context::Context context)
      : folder_(std::move(folder)), context_(std::move(context)) {}

  TarnelResult<std::optional<verbs::versions::Content>> locate(std::string_view version, std::string_view path) override {
    return verbs::versions::locate(context_, version, path);
  }
  TarnelResult<std::optional<verbs::versions::Content>> download(std::string_view version,
                                                               std::string_view path) override {
    return verbs::versions::download(context_, version, path);
  }
  TarnelResult<std::string> read(const verbs::versions::Content& content) override {
    return verbs::versions::read(context_, content.place);
  }
  const std::filesystem::path& folder() const override { return folder_; }

 private:
  std::filesystem::path folder_;
  context::Context context_;
};

// Appends to what is already in `into`, so a ".." in a reference can remove folders that came from
// the model's path. Once `refused` is set the contents of `into` are not to be used.
void add_components(std::vector<std::string>& into, std::string_view text, bool& refused) {
  std::size_t at = 0;
  // `at` becomes size + 1 after the last part, which ends the loop; at == size is still valid and
  // yields an empty part that is passed over.
  while (at <= text.size() && !refused) {
    const std::size_t end = std::min(text.find_first_of("/\\", at), text.size());
    const std::string_view part = text.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (into.empty()) {
        refused = true;
        return;
      }
      into.pop_back();
      continue;
    }
    if (part.find(':') != std::string_view::npos) {
      refused = true;
      return;
    }
    into.emplace_back(part);
  }
}

// For path "models/car/body.gltf" and reference "../tex/a.png" the components go models, car, then
// car is popped, giving "models/tex/a.png".
std::optional<std::string> beside_path(std::string_view path, std::string_view reference) {
  if (reference.empty() || reference.front() == '/' || reference.front() == '\\') return std::nullopt;
  const auto cut = path.find_last_of('/');
  const std::string_view folder = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
  std::vector<std::string> components;
  bool refused = false;
  add_components(components, folder, refused);
  add_components(components, reference, refused);
  if (refused || components.empty()) return std::nullopt;
  std::string joined;
  for (const auto& component : components) {
    if (!joined.empty()) joined += '/';
    joined += component;
  }
  return joined;
}

// canonical resolves links and fails for a file that does not exist, which counts as outside.
// Comparing component by component keeps "/games/ab" from passing as inside "/games/a", and the
// folder itself does not count as inside.
bool inside(const std::filesystem::path& folder, const std::filesystem::path& file) {
  std::error_code failed;
  const auto top = std::filesystem::canonical(folder, failed);
  if (failed) return false;
  const auto real = std::filesystem::canonical(file, failed);
  if (failed) return false;
  auto [top_end, real_at] = std::mismatch(top.begin(), top.end(), real.begin(), real.end());
  return top_end == top.end() && real_at != real.end();
}

}  // namespace

TarnelResult<std::unique_ptr<Shelf>> open_core_shelf(const std::filesystem::path& folder) {
  auto said = std::make_shared<std::vector<std::string>>();
  auto context = work::window_context(folder, said);
  if (!context) return std::unexpected(std::move(context.error()));
  return std::make_unique<CoreShelf>(folder, std::move(*context));
}

std::optional<std::string> read_content(Shelf& shelf, const verbs::versions::Content& content) {
  if (content.size > kLargestRead) return std::nullopt;
  if (std::holds_alternative<verbs::versions::where::Missing>(content.place)) return std::nullopt;
  auto bytes = shelf.read(content);
  // The located size spares a needless read; the real length is checked again because the two need
  // not agree.
  if (!bytes || bytes->size() > kLargestRead) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> read_beside(Shelf& shelf, std::string_view version, std::string_view path,
                                       std::string_view reference) {
  auto neighbour = beside_path(path, reference);
  if (!neighbour) return std::nullopt;
  auto located = shelf.locate(version, *neighbour);
  if (!located || !*located) return std::nullopt;
  const auto& content = **located;
  if (const auto* file = std::get_if<verbs::versions::where::File>(&content.place)) {
    // The text checks in beside_path cannot see links, so this has to come before the read.
    if (!inside(shelf.folder(), file->path)) return std::nullopt;
  }
  return read_content(shelf, content);
}

}  // namespace tarnel::app::preview
