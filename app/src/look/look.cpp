#include "app/look/look.h"

#include <cstdio>

#include "app/look/fonts.h"

namespace tarnel::app::look {

namespace {

constexpr Colour colours[] = {
    {"background", "#F7F7F9", "#111113"},
    {"foreground", "#1C2024", "#EDEEF0"},
    {"border", "#E2E3E8", "#2A2C31"},
    {"input.border", "#D5D6DD", "#3A3D43"},
    {"muted.background", "#EEEEF2", "#212225"},
    {"muted.foreground", "#60646C", "#A4A8AF"},
    {"accent.background", "#E9E9EE", "#26282C"},
    {"accent.foreground", "#1C2024", "#EDEEF0"},
    {"primary.background", "#5B5BD6", "#5B5BD6"},
    {"primary.hover.background", "#5151CD", "#6866DB"},
    {"primary.active.background", "#4747B8", "#5151CD"},
    {"primary.foreground", "#FFFFFF", "#FFFFFF"},
    {"secondary.background", "#EEEEF2", "#212225"},
    {"secondary.hover.background", "#E6E7EC", "#292B2F"},
    {"secondary.active.background", "#DCDDE4", "#313338"},
    {"secondary.foreground", "#1C2024", "#EDEEF0"},
    {"popover.background", "#FFFFFF", "#1B1C1F"},
    {"popover.foreground", "#1C2024", "#EDEEF0"},
    {"danger.background", "#D5383D", "#FF8A87"},
    {"danger.foreground", "#FFFFFF", "#2A0E12"},
    {"warning.background", "#A75F00", "#F5B93A"},
    {"warning.foreground", "#FFFFFF", "#291B02"},
    {"success.background", "#218358", "#3DD68C"},
    {"success.foreground", "#FFFFFF", "#0B2218"},
    {"info.background", "#5753C6", "#B1A9FF"},
    {"info.foreground", "#FFFFFF", "#171625"},
    {"ring", "#8E91EC", "#6A68C8"},
    {"caret", "#1C2024", "#EDEEF0"},
    {"selection.background", "#CBCDFF", "#3D3E82"},
    {"link.foreground", "#5753C6", "#B1A9FF"},
    {"link.hover.foreground", "#4747B8", "#C6C0FF"},
    {"link.active.foreground", "#4747B8", "#C6C0FF"},
    {"list.hover.background", "#EEEEF2", "#212225"},
    {"skeleton.background", "#E6E7EC", "#26282C"},
    {"scrollbar.background", "#F7F7F900", "#11111300"},
    {"scrollbar.thumb.background", "#B9BBC6B3", "#5A6169B3"},
    {"scrollbar.thumb.hover.background", "#8B8D98", "#777B84"},
    {"overlay", "#1C202459", "#00000099"},
    {"window.border", "#E2E3E8", "#2A2C31"},};

std::string variable(std::string_view key) {
  std::string name = "--";
  for (char c : key) name += c == '.' ? '-' : c;
  return name;
}

int hex_byte(std::string_view two) {
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  return digit(two[0]) * 16 + digit(two[1]);
}

std::string variables(bool dark) {
  std::string out;
  for (const auto& colour : colours) {
    out += "  " + variable(colour.key) + ": " + css_colour(dark ? colour.dark : colour.light) + ";\n";
  }
  return out;
}

// How the elements look, in terms of the theme's variables.
constexpr std::string_view rules = R"css(
html, body { margin: 0; height: 100%; background: var(--background); color: var(--foreground);
  font: 14px system-ui, sans-serif; -webkit-user-select: none; cursor: default; }
#mount { height: 100%; display: flex; flex-direction: column; }
.k-box { display: flex; flex-direction: column; }
.k-box.row { flex-direction: row; align-items: center; gap: 8px; flex-wrap: wrap; }
.k-box.column { flex-direction: column; gap: 6px; }
.k-box.centred { align-items: center; justify-content: center; text-align: center; flex: 1; }
.k-text.title { font-size: 20px; font-weight: 700; }
.k-text.muted { color: var(--muted-foreground); }
.k-button { font: inherit; border-radius: 8px; padding: 6px 12px; border: 1px solid var(--border);
  background: var(--secondary-background); color: var(--secondary-foreground); }
.k-button:hover { background: var(--secondary-hover-background); }
.k-button:active { background: var(--secondary-active-background); }
.k-button.primary { background: var(--primary-background); color: var(--primary-foreground); border-color: transparent; }
.k-button.primary:hover { background: var(--primary-hover-background); }
.k-button:focus-visible, .k-input:focus { outline: 2px solid var(--ring); }
.k-input { font: inherit; border-radius: 8px; padding: 6px 8px; border: 1px solid var(--input-border);
  background: var(--popover-background); color: var(--foreground); caret-color: var(--caret); -webkit-user-select: text; }
.k-avatar { display: inline-flex; width: 24px; height: 24px; border-radius: 50%; align-items: center;
  justify-content: center; font-size: 11px; background: var(--accent-background); color: var(--accent-foreground); }
.k-skeleton { min-height: 14px; border-radius: 8px; background: var(--skeleton-background); }
.k-scroll { overflow-y: auto; }
.k-icon { display: inline-block; width: 16px; height: 16px; }
::selection { background: var(--selection-background); }
)css";

}  // namespace

std::span<const Colour> theme_colours() { return colours; }

std::string css_colour(std::string_view hex) {
  if (hex.size() != 9) return std::string(hex);
  const double alpha = hex_byte(hex.substr(7, 2)) / 255.0;
  char out[64];
  std::snprintf(out, sizeof out, "rgba(%d, %d, %d, %.3g)", hex_byte(hex.substr(1, 2)), hex_byte(hex.substr(3, 2)),
                hex_byte(hex.substr(5, 2)), alpha);
  return out;
}

const std::string& style_sheet() {
  static const std::string sheet = ":root {\n" + variables(false) + "}\n@media (prefers-color-scheme: dark) {\n:root {\n" +
                                   variables(true) + "}\n}\n" + std::string(rules) +
                                   system_font_rules();
  return sheet;
}

}  // namespace tarnel::app::look
