#include "app/live/team.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/messages/messages.h"
#include "app/words/words.h"
#include "scene/kind.h"
#include "text/text.h"
#include "verbs/ossel/who/overlapping.h"

namespace tarnel::app::live {

namespace {

// A presence with both of its lists cut to what is compared.
Presence bounded(const Presence& presence) {
  Presence out = presence;
  if (out.unsaved_paths.size() > kMost) out.unsaved_paths.resize(kMost);
  if (out.unsaved_nodes.size() > kMost) out.unsaved_nodes.resize(kMost);
  return out;
}

bool warns(const std::string& target) {
  const std::string file = file_of(target);
  return words::is_part(target) || scene::kind_of(file) != 0 || has_preview(file);
}

constexpr std::array<std::string_view, 33> kPreviewed = {
    // pictures
    "png", "jpg", "jpeg", "gif", "bmp", "tga", "tif", "tiff", "psd", "webp", "dds", "exr", "hdr", "svg", "ktx", "ktx2",
    // models
    "gltf", "glb", "fbx", "obj", "stl", "dae", "3ds", "ply", "usd", "usdz",
    // sounds
    "wav", "mp3", "ogg", "flac", "aif", "aiff",
    // files that keep a thumbnail of their own
    "blend"};

}  // namespace

bool has_preview(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string extension = text::ascii_lower(name.substr(dot + 1));
  return std::ranges::find(kPreviewed, std::string_view(extension)) != kPreviewed.end();
}

std::string file_of(const std::string& target) { return target.substr(0, target.find('#')); }

std::string said(const Near& near) {
  const std::string what = words::part(near.target);
  if (!near.who) return messages::word("live.editing_elsewhere", {{"what", what}});
  if (near.agent) {
    return messages::word("live.editing_with", {{"who", *near.who}, {"what", what}, {"agent", *near.agent}});
  }
  return messages::word("live.editing", {{"who", *near.who}, {"what", what}});
}

std::string key(const Near& near) { return "live/" + near.work + "/" + near.target; }

bool Team::heard(Presence told, Heard when) {
  if (presence.size() >= kMost && !presence.contains(told.work)) return false;
  gone.erase(told.work);
  std::string work = told.work;
  presence.insert_or_assign(std::move(work), std::pair{std::move(told), when});
  return true;
}

void Team::left(const std::string& work, Heard when) {
  presence.erase(work);
  if (gone.size() < kMost) gone.insert_or_assign(work, when);
}

void Team::reckon(const std::string& me) {
  near.clear();
  if (!own) return;
  const Presence mine = bounded(*own);
  for (const auto& [work, entry] : presence) {
    if (work == mine.work) continue;
    const Presence& told = entry.first;
    for (auto& target : verbs::ossel::who::overlapping(mine, bounded(told))) {
      Near found;
      found.work = work;
      found.agent = told.agent;
      if (told.author != me) found.who = told.author;
      found.warn = warns(target);
      found.target = std::move(target);
      near.push_back(std::move(found));
    }
  }
  std::ranges::stable_sort(near, std::greater<>{}, &Near::warn);
}

std::vector<const Presence*> Team::editing() const {
  std::vector<const Presence*> out;
  for (const auto& [_, entry] : presence) {
    if (!entry.first.unsaved_paths.empty() || !entry.first.unsaved_nodes.empty()) out.push_back(&entry.first);
  }
  return out;
}

std::vector<std::string> open_in(const Presence& presence) {
  const std::size_t nodes = std::min(presence.unsaved_nodes.size(), kMost);
  const std::size_t paths = std::min(presence.unsaved_paths.size(), kMost);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < nodes; ++i) out.push_back(words::part(presence.unsaved_nodes[i]));
  for (std::size_t i = 0; i < paths; ++i) {
    const std::string& path = presence.unsaved_paths[i];
    const bool in_a_part = std::any_of(presence.unsaved_nodes.begin(), presence.unsaved_nodes.begin() + nodes,
                                       [&](const std::string& node) {
                                         return text::equal_ignoring_ascii_case(file_of(node), path);
                                       });
    if (!in_a_part) out.push_back(words::part(path));
  }
  return out;
}

}  // namespace tarnel::app::live
