// Taking and dropping holds on 1,000 files at once, next to pushing and
// deleting the same refs with bare git, in the same run: the ratio is what a
// lock costs over the bare ref (one lock commit per target, the leases,
// batches of 50 and the local ref updates). A second line times bare git
// pushing the same leases in the same batches of 50, which the holds must
// keep: the part of the first ratio that is not the batches. A third line
// times bare git pushing, all at once, lock commits like the ones the holds
// push (one new commit per ref): the part of the first ratio that is the
// remote taking in new objects rather than the batches. A fourth times bare
// git pushing those lock-like commits in the same batches of 50, one batch
// after another: the whole of the holds' work, done by bare git.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "context/context.h"
#include "git/new_commits.h"
#include "git_bench.h"
#include "temp/temp.h"
#include "verbs/locks/drop.h"
#include "verbs/locks/lock.h"

namespace {

namespace fs = std::filesystem;
using tarnel::bench::isolate_git;
using tarnel::bench::median;
using tarnel::bench::seconds;
using tarnel::bench::sh;
namespace locks = tarnel::verbs::locks;

constexpr int kTargets = 1000;
constexpr int kRounds = 3;

void must(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s failed\n", what);
  std::exit(1);
}

// One push of every ref, then one push deleting them all, as a script that
// hands git the whole list at once.
void bare_push_and_delete(const fs::path& clone, const std::vector<std::string>& refs) {
  std::string pushes = "git push -q --atomic origin", deletes = "git push -q --atomic origin";
  for (const std::string& ref : refs) {
    pushes += " HEAD:" + ref;
    deletes += " :" + ref;
  }
  must(sh(clone, pushes) && sh(clone, deletes), "bare git");
}

// One push of every ref, each to a commit of its own, then one push
// deleting them all.
void bare_new_commits(const fs::path& clone, const std::vector<std::string>& refs,
                      const std::vector<std::string>& commits) {
  std::string pushes = "git push -q --atomic origin", deletes = "git push -q --atomic origin";
  for (std::size_t i = 0; i < refs.size(); ++i) {
    pushes += " " + commits[i] + ":" + refs[i];
    deletes += " :" + refs[i];
  }
  must(sh(clone, pushes) && sh(clone, deletes), "bare git with new commits");
}

// Commits like the locks' own: no parent, the empty tree, one message per
// target.
std::vector<std::string> lock_like_commits(tarnel::context::Context& context,
                                           const std::vector<std::string>& targets) {
  tarnel::git::RunOptions empty;
  empty.input = std::string();
  std::string tree = context.git.out_with({"mktree"}, empty).value();
  std::vector<std::string> messages;
  for (const std::string& target : targets)
    messages.push_back(target + "\n\nTarnel-Branch: bench/bare\nTarnel-Lock: claimed\n");
  return tarnel::git::write_root_commits(context.git, tree, messages).value();
}

// One push per batch of at most 50 refs, a lease on each ref, as holds push
// them: first each ref made at its commit, then the same refs deleted.
void bare_batches(const fs::path& clone, const std::vector<std::string>& refs,
                  const std::vector<std::string>& commits) {
  for (bool deleting : {false, true}) {
    for (std::size_t start = 0; start < refs.size(); start += locks::kPushBatch) {
      std::size_t end = std::min(refs.size(), start + locks::kPushBatch);
      std::string push = "git push -q --atomic";
      for (std::size_t i = start; i < end; ++i) {
        push += " --force-with-lease=" + refs[i] + ":" + (deleting ? commits[i] : std::string());
      }
      push += " origin";
      for (std::size_t i = start; i < end; ++i)
        push += " " + (deleting ? std::string() : commits[i]) + ":" + refs[i];
      must(sh(clone, push), "bare git in batches");
    }
  }
}

}  // namespace

int main() {
  auto scratch = tarnel::temp::TempDir::create("tarnel-bench-locks-");
  if (!scratch) return 1;
  fs::path root = scratch->path();
  isolate_git(root);
  must(sh(root, "git init -q -b main seed && cd seed && echo game > readme.txt && git add -A && "
                "git commit -q -m begin && git init -q --bare -b main ../remote.git && "
                "git push -q ../remote.git main && cd .. && git clone -q remote.git clone"),
       "setting up");
  fs::path clone = root / "clone";

  std::vector<std::string> targets, refs;
  for (int i = 0; i < kTargets; ++i) {
    targets.push_back("Assets/Props/prop_" + std::to_string(i) + ".rbxm");
    refs.push_back(locks::lock_ref(targets.back()));
  }
  auto context = tarnel::context::Context::open({.folder = clone, .out = {}, .ask = {}, .confirm = {},
                                                 .progress = {}, .cancelled = {},
                                                 .mode = tarnel::context::Mode::CommandLine});
  must(context.has_value(), "opening the clone");

  auto ours = [&] {
    must(!locks::take_locks(*context, "bench/props", targets).value().refused, "taking");
    std::vector<locks::RefAndCommit> pairs;
    std::vector<locks::Lock> held = locks::read_locks(*context).value();
    for (const locks::Lock& lock : held) pairs.push_back({lock.ref_name, lock.id});
    must(!locks::drop_locks(*context, pairs).value().refused, "dropping");
  };
  auto bare = [&] { bare_push_and_delete(clone, refs); };
  std::vector<std::string> heads(refs.size(), context->git.sha("HEAD").value());
  auto batched = [&] { bare_batches(clone, refs, heads); };
  std::vector<std::string> commits = lock_like_commits(*context, targets);
  auto fresh = [&] { bare_new_commits(clone, refs, commits); };
  auto fresh_batched = [&] { bare_batches(clone, refs, commits); };
  ours();
  bare();
  batched();
  fresh();
  fresh_batched();
  std::vector<double> ours_times, git_times, batched_times, fresh_times, fresh_batched_times;
  for (int round = 0; round < kRounds; ++round) {
    ours_times.push_back(seconds(ours));
    git_times.push_back(seconds(bare));
    batched_times.push_back(seconds(batched));
    fresh_times.push_back(seconds(fresh));
    fresh_batched_times.push_back(seconds(fresh_batched));
  }
  double o = median(ours_times), g = median(git_times), b = median(batched_times),
         f = median(fresh_times), fb = median(fresh_batched_times);
  std::printf("%-34s ours %8.1f ms   git %8.1f ms   ratio %5.2f   (%d files)\n", "take and drop holds", o * 1e3,
              g * 1e3, o / g, kTargets);
  std::printf("%-34s ours %8.1f ms   git %8.1f ms   ratio %5.2f   (batches of %zu)\n",
              "  git pushing in batches too", o * 1e3, b * 1e3, o / b, locks::kPushBatch);
  std::printf("%-34s ours %8.1f ms   git %8.1f ms   ratio %5.2f   (a new commit per ref)\n",
              "  git pushing lock-like commits", o * 1e3, f * 1e3, o / f);
  std::printf("%-34s ours %8.1f ms   git %8.1f ms   ratio %5.2f   (the same, in batches of %zu)\n",
              "  git pushing them in batches", o * 1e3, fb * 1e3, o / fb, locks::kPushBatch);
  return 0;
}
