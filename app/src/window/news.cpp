/*
 * Turns the differences between two statuses, or between a claim and what was already told, into
 * notices for the desktop. The comparison of statuses keeps no memory and relies on the baseline
 * it is given, while the one for locks and newer files records what it told in the caller's set.
 * Notice ids are built from the game and the subject, so later news about the same subject carries
 * the same id.
 */
#include "app/window/news.h"

#include <algorithm>

#include "app/messages/messages.h"
#include "app/window/in_folder.h"
#include "app/window/overlap.h"
#include "app/words/words.h"
#include "text/text.h"

namespace tarnel::app::window {

using messages::word;

namespace {

// The result points into status.team, so it holds only while that status lives unchanged. Null
// means the branch has no work there.
const verbs::TeamWork* same_work(const verbs::Status& status, const std::string& branch) {
  auto found = std::ranges::find(status.team, branch, &verbs::TeamWork::branch);
  return found == status.team.end() ? nullptr : &*found;
}

// An overlap is fresh when its file is new to the work, or when it clashes
// now and did not before.
std::vector<verbs::Overlap> fresh_overlaps(const verbs::TeamWork& work, const verbs::TeamWork* before) {
  std::vector<verbs::Overlap> fresh;
  for (const auto& overlap : work.overlaps) {
    const verbs::Overlap* old = nullptr;
    if (before) {
      auto found = std::ranges::find(before->overlaps, overlap.path, &verbs::Overlap::path);
      if (found != before->overlaps.end()) old = &*found;
    }
    // Without earlier work every overlap is fresh. A path known before counts again only when
    // clash went from false to true; from true to false it stays quiet.
    if (!old || (overlap.clash && !old->clash)) fresh.push_back(overlap);
  }
  return fresh;
}

std::optional<Notice> work_news(const verbs::TeamWork& work, const verbs::Status& before, const std::string& game) {
  verbs::TeamWork told = work;
  // From here on only the fresh overlaps count: a clash that was already there before neither
  // appears in the body nor gives the notice the clash title.
  told.overlaps = fresh_overlaps(work, same_work(before, work.branch));
  if (told.overlaps.empty()) return std::nullopt;
  const bool clashes = std::ranges::any_of(told.overlaps, &verbs::Overlap::clash);
  std::string body;
  for (const auto& [_, sentence] : overlap_lines(told, true)) {
    if (!body.empty()) body += ' ';
    body += sentence;
  }
  return Notice{game + "/overlap/" + work.branch,
                word(clashes ? "news.clash_title" : "news.overlap_title", {{"game", game}, {"author", work.author}}),
                std::move(body)};
}

// A part of a scene in words; a whole file by its path.
std::string held_name(const std::string& target) {
  return words::is_part(target) ? words::part(target) : target;
}

std::vector<Notice> held_groups(const std::vector<verbs::locks::Lock>& locks, const std::string& me,
                                const std::string& game, std::set<std::string>& told) {
  // Locks of the same work share one notice, in the order their works first come up. The pointers
  // lead into `locks`, which outlives this call, and a group starts with a lock in it, so front()
  // is valid below.
  std::vector<std::vector<const verbs::locks::Lock*>> groups;
  for (const auto& lock : locks) {
    // The insert checks and records in one step, so an id that comes twice in the same list is
    // also passed over the second time.
    if (!told.insert(lock.id).second) continue;
    auto group = std::ranges::find_if(groups, [&](const auto& g) { return g.front()->work == lock.work; });
    if (group == groups.end()) {
      groups.push_back({&lock});
    } else {
      group->push_back(&lock);
    }
  }
  std::vector<Notice> out;
  for (const auto& group : groups) {
    const verbs::locks::Lock& first = *group.front();
    std::vector<std::string> names;
    for (const auto* lock : group) names.push_back(held_name(lock->target));
    // A single lock is named in the title; three locks of one work put the count 3 there and leave
    // their names to the body.
    const std::string named = group.size() == 1 ? words::part(first.target)
                                                : word("news.files_changing", {{"count", std::to_string(group.size())}});
    const std::string files = words::file_list(names, 4);
    const std::string title = text::humanize(first.work);
    Notice notice;
    notice.id = game + "/held/" + first.work;
    if (first.owner == me) {
      notice.title = word("news.mine_title", {{"game", game}, {"named", named}});
      notice.body = word("news.mine_body", {{"title", title}, {"files", files}});
    } else {
      notice.title = word("news.theirs_title", {{"game", game}, {"holder", first.owner}, {"named", named}});
      notice.body = word("news.theirs_body", {{"holder", first.owner}, {"files", files}, {"title", title}});
    }
    out.push_back(std::move(notice));
  }
  return out;
}

}  // namespace

std::vector<Notice> news(const verbs::Status& before, const verbs::Status& now, const std::string& game) {
  std::vector<Notice> out;
  for (const auto& work : now.team) {
    if (work.author == now.name) continue;
    if (auto notice = work_news(work, before, game)) out.push_back(std::move(*notice));
  }
  for (const auto& ship : now.ships) {
    // Ships are matched by id alone, so one already in the baseline is not news again when its
    // subject differs.
    if (ship.author == now.name || std::ranges::find(before.ships, ship.id, &verbs::Ship::id) != before.ships.end()) {
      continue;
    }
    out.push_back({game + "/ship/" + ship.id,
                   word("news.ship_title", {{"game", game}, {"author", ship.author}, {"title", ship.subject}}),
                   word(now.title ? "news.ship_while_working" : "news.ship_otherwise")});
  }
  return out;
}

std::vector<Notice> held_news(const verbs::locks::Claim& held, const std::string& me, const std::string& game,
                              std::set<std::string>& told) {
  std::vector<Notice> out = held_groups(held.in_the_way, me, game, told);
  std::vector<std::string> newer;
  for (const auto& path : held.behind) {
    // The prefix keeps file paths apart from the lock ids that share this set.
    if (told.insert("stale/" + path).second) newer.push_back(path);
  }
  if (!newer.empty()) {
    const std::string named = newer.size() == 1 ? std::string(last_path_part(newer.front()))
                                                : word("news.files_changing", {{"count", std::to_string(newer.size())}});
    // The newer files of a game share one id, and the notice lists just those not told before:
    // with a.png told earlier and b.png new, it names b.png alone.
    out.push_back({game + "/newer", word("news.newer_title", {{"game", game}, {"named", named}}),
                   word("news.newer_body", {{"files", words::file_list(newer, 4)}})});
  }
  return out;
}

}  // namespace tarnel::app::window
