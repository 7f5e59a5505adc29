#pragma once
// The page's font: a family with a bold face of its own, and the weight
// that emphasised text uses. A family without its own bold would have its
// bold drawn by smearing the regular face, so a better-made family that is
// installed takes its place.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

typedef struct _FcConfig FcConfig;

namespace tarnel::app::look {

// What the text system tells of the fonts installed.
class FontSystem {
 public:
  virtual ~FontSystem() = default;
  // The names of the installed families.
  virtual std::vector<std::string> families() const = 0;
  // The font the system would draw `family` with at `weight` (100 to 900,
  // 400 regular, 700 bold), named so that two different fonts never share a
  // name; empty when it finds none.
  virtual std::string resolve(std::string_view family, int weight) const = 0;
};

// Tried in this order when the desktop's family has no bold face.
inline constexpr std::string_view preferred_families[] = {
    "Inter", "Noto Sans", "Cantarell", "Ubuntu", "Roboto", "Open Sans", "Source Sans 3", "DejaVu Sans",
    "Liberation Sans"};

// The weight of emphasised text where nothing better is known.
inline constexpr float default_emphasis = 600;

// Whether `family` at weight 700 is drawn with another font than at 400.
bool has_bold(const FontSystem& fonts, std::string_view family);

// `family` when it has a bold face; else the first preferred family that is
// installed under exactly that name and has one; else `family` unchanged.
std::string pick_font(const FontSystem& fonts, std::string family);

// 500 when the family has a face of its own at 500, else 600 when it has
// one at 600, else 700.
float emphasis_weight(const FontSystem& fonts, std::string_view family);

struct Type {
  std::string family;
  float emphasis = default_emphasis;
};

// The family picked from the desktop's `family`, with its emphasis weight.
Type settle(const FontSystem& fonts, std::string family);

// The installed fonts as fontconfig knows them.
class Fontconfig final : public FontSystem {
 public:
  // The system's configuration (FONTCONFIG_FILE, when set, chooses it).
  Fontconfig() = default;
  // Only these font files, with no configuration's rules.
  explicit Fontconfig(const std::vector<std::filesystem::path>& fonts);
  ~Fontconfig() override;
  Fontconfig(const Fontconfig&) = delete;
  Fontconfig& operator=(const Fontconfig&) = delete;

  std::vector<std::string> families() const override;
  std::string resolve(std::string_view family, int weight) const override;
  // The family fontconfig gives for "sans-serif": what pages are drawn in
  // when they name no font.
  std::string desktop_family() const;

 private:
  FcConfig* config_ = nullptr;  // none: the system's
};

// The page's rules for the family and the emphasis weight, with the family
// name quoted for the style sheet.
std::string font_rules(const Type& type);

// The rules for this system's fonts, settled once.
const std::string& system_font_rules();

}  // namespace tarnel::app::look
