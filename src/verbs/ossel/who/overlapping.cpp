/*
 * Finds where two sets of unsaved work meet, testing the teammate's scene parts first and then
 * their whole paths. Targets are split into path and part to tell whose edits belong to which
 * scene, and a scene edited by parts is judged by those parts rather than as a whole file.
 */
#include "verbs/ossel/who/overlapping.h"

#include <algorithm>

#include "cas/types.h"
#include "text/text.h"

namespace tarnel::verbs::ossel::who {
namespace {

bool of_path(std::string_view target, std::string_view path) {
  return text::equal_ignoring_ascii_case(cas::split_lock_target(target).first, path);
}

bool edits_parts_of(const std::vector<std::string>& nodes, std::string_view path) {
  return std::ranges::any_of(nodes, [&](const std::string& node) { return of_path(node, path); });
}

bool has_path(const std::vector<std::string>& paths, std::string_view path) {
  return std::ranges::any_of(paths, [&](const std::string& p) { return text::equal_ignoring_ascii_case(p, path); });
}

bool any_overlaps(const std::vector<std::string>& targets, std::string_view target) {
  return std::ranges::any_of(targets, [&](const std::string& t) { return cas::lock_targets_overlap(t, target); });
}

}  // namespace

std::vector<std::string> overlapping(const tolva_client::Presence& here, const tolva_client::Presence& theirs) {
  std::vector<std::string> found;
  for (const std::string& node : theirs.unsaved_nodes) {
    const std::string_view path = cas::split_lock_target(node).first;
    // Our own part edits narrow the claim on a scene: once we edit any part of it, having its path
    // unsaved no longer matches every part of theirs.
    if (any_overlaps(here.unsaved_nodes, node) ||
        (!edits_parts_of(here.unsaved_nodes, path) && has_path(here.unsaved_paths, path)))
      found.push_back(node);
  }
  for (const std::string& path : theirs.unsaved_paths) {
    // The loop above has already judged this scene part by part; adding its path would report a
    // meeting even where the parts are apart.
    if (edits_parts_of(theirs.unsaved_nodes, path)) continue;
    if (has_path(here.unsaved_paths, path) || edits_parts_of(here.unsaved_nodes, path)) found.push_back(path);
  }
  return found;
}

bool scenes_overlap(const std::vector<std::string>& first, const std::vector<std::string>& second,
                    std::string_view path) {
  return std::ranges::any_of(first, [&](const std::string& a) {
    return of_path(a, path) &&
           std::ranges::any_of(second, [&](const std::string& b) { return of_path(b, path) && cas::lock_targets_overlap(a, b); });
  });
}

}  // namespace tarnel::verbs::ossel::who
