/*
 * Settles which font family and emphasis weight the page uses, and writes them as style sheet
 * rules. The desktop's family goes through settle, which may swap it for a preferred one with a
 * real bold and then measures the emphasis weight, and font_rules turns the result into text. The
 * choices rest on comparing what resolve returns for two weights: equal answers mean the same face
 * would be drawn.
 */
#include "app/look/fonts.h"

#include <fontconfig/fontconfig.h>

#include <cstdio>

namespace tarnel::app::look {

namespace {

// CSS weights in fontconfig's own scale.
int fc_weight(int css_weight) { return static_cast<int>(FcWeightFromOpenTypeDouble(css_weight)); }

// A pattern for one family at one weight, with the configuration's and
// the defaults' substitutions, as drawing text would ask.
FcPattern* pattern_for(FcConfig* config, std::string_view family, int weight) {
  // The caller owns the pattern and must destroy it. Both substitutions have to run before
  // FcFontMatch, which expects a completed pattern.
  FcPattern* pattern = FcPatternCreate();
  const std::string name(family);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, fc_weight(weight));
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  return pattern;
}

std::string text_of(FcPattern* pattern, const char* object) {
  FcChar8* value = nullptr;
  // The text found belongs to the pattern, so it is returned as a copy that outlives the pattern's
  // destruction.
  if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || !value) return {};
  return reinterpret_cast<const char*>(value);
}

}  // namespace

bool has_bold(const FontSystem& fonts, std::string_view family) {
  // A family that resolves to nothing gives two empty strings, which are equal, and so counts as
  // having no bold.
  return fonts.resolve(family, 400) != fonts.resolve(family, 700);
}

std::string pick_font(const FontSystem& fonts, std::string family) {
  if (has_bold(fonts, family)) return family;
  const std::vector<std::string> installed = fonts.families();
  for (std::string_view preferred : preferred_families) {
    bool found = false;
    for (const auto& name : installed) found = found || name == preferred;
    // Being installed is checked first because resolve answers for a missing family with a
    // substitute, whose bold would then be taken for the family's own.
    if (found && has_bold(fonts, preferred)) return std::string(preferred);
  }
  return family;
}

float emphasis_weight(const FontSystem& fonts, std::string_view family) {
  const std::string regular = fonts.resolve(family, 400);
  // The lightest weight with a face of its own wins. If 500 gives the regular face again but 600
  // gives another, the answer is 600; 700 is returned without being tried.
  if (fonts.resolve(family, 500) != regular) return 500;
  if (fonts.resolve(family, 600) != regular) return 600;
  return 700;
}

Type settle(const FontSystem& fonts, std::string family) {
  Type type;
  type.family = pick_font(fonts, std::move(family));
  // Measured on the family just picked, which may differ from the one asked for.
  type.emphasis = emphasis_weight(fonts, type.family);
  return type;
}

Fontconfig::Fontconfig(const std::vector<std::filesystem::path>& fonts) : config_(FcConfigCreate()) {
  for (const auto& font : fonts) FcConfigAppFontAddFile(config_, reinterpret_cast<const FcChar8*>(font.c_str()));
}

Fontconfig::~Fontconfig() {
  // fontconfig's calls take a null configuration as the current one, which is not this object's to
  // destroy.
  if (config_) FcConfigDestroy(config_);
}

std::vector<std::string> Fontconfig::families() const {
  std::vector<std::string> out;
  FcPattern* all = FcPatternCreate();
  FcObjectSet* wanted = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(config_, all, wanted);
  for (int i = 0; set && i < set->nfont; ++i) {
    // A font may give its family several names (one per language); each
    // is a name it is installed under.
    FcChar8* name = nullptr;
    for (int n = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, n, &name) == FcResultMatch; ++n) {
      out.emplace_back(reinterpret_cast<const char*>(name));
    }
  }
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(wanted);
  FcPatternDestroy(all);
  return out;
}

std::string Fontconfig::resolve(std::string_view family, int weight) const {
  FcPattern* pattern = pattern_for(config_, family, weight);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config_, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return {};
  int index = 0;
  FcPatternGetInteger(match, FC_INDEX, 0, &index);
  const std::string file = text_of(match, FC_FILE);
  FcPatternDestroy(match);
  // The index tells apart faces that share one collection file, such as a.ttc#0 and a.ttc#1.
  return file.empty() ? std::string() : file + "#" + std::to_string(index);
}

std::string Fontconfig::desktop_family() const {
  FcPattern* pattern = pattern_for(config_, "sans-serif", 400);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config_, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return "sans-serif";
  std::string family = text_of(match, FC_FAMILY);
  FcPatternDestroy(match);
  return family.empty() ? "sans-serif" : family;
}

std::string font_rules(const Type& type) {
  // A family's name is the system's text: quoted, with nothing in it able
  // to end the string or the rule.
  std::string quoted = "\"";
  for (char c : type.family) {
    // The backslash is escaped too, or a name ending in one would swallow the closing quote.
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n' || c == '\r' || c == '\f') {
      quoted += ' ';
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  char weight[16];
  std::snprintf(weight, sizeof weight, "%g", static_cast<double>(type.emphasis));
  return "html, body { font-family: " + quoted + ", system-ui, sans-serif; }\n"
         ":root { --emphasis: " + weight + "; }\n"
         ".k-text.title { font-weight: var(--emphasis); }\n";
}

const std::string& system_font_rules() {
  // Built once, at the first call, so a desktop font changed later is not seen until the program
  // starts again.
  static const std::string rules = [] {
    Fontconfig fonts;
    return font_rules(settle(fonts, fonts.desktop_family()));
  }();
  return rules;
}

}  // namespace tarnel::app::look
