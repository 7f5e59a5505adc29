#include "ossel/combine/both_changed.h"

#include "ossel/combine/combine_entry.h"
#include "ossel/combine/redo.h"
#include "platform/try.h"
#include "text/text.h"

namespace tarnel::ossel::combine {
namespace {

using tree::conflict::Decision;
using tree::conflict::EntryValue;

// The side's record of a path whose value on that side is a clash.
const Clash* record_of(const Side& side, const std::string& path,
                       const std::optional<EntryValue>& value) {
  if (!value || !value->is_clash()) return nullptr;
  for (const Clash& clash : side.clashes) {
    if (clash.path == path) return &clash;
  }
  return nullptr;
}

Version file_of(const std::optional<EntryValue>& value) {
  if (value && value->is_file()) return value->as_file();
  return std::nullopt;
}

// What the step combines for one path: three versions, or a clash already
// redone against another copy of the work.
struct Plan {
  Version base, mine, theirs;
  std::optional<Clash> redone;
  bool begun = false;
  const Clash* old = nullptr;  // the record a new clash takes its draft from
};

// combine_three for the step's path.
struct Pairs {
  Ossel& handle;
  const std::string& path;
  TarnelResult<std::optional<Version>> operator()(const Version& b, const Version& m,
                                                  const Version& t) const {
    return combine_three(handle, path, b, m, t);
  }
};

}  // namespace

tree::TreeResult<std::optional<Decision>> CombineBothChanged::operator()(
    tree::ByteView path, const std::optional<EntryValue>& base,
    const std::optional<EntryValue>& mine, const std::optional<EntryValue>& theirs) {
  const std::string text = text::utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(path.data()), path.size()));
  auto decided = decide(text, base, mine, theirs);
  if (decided) return std::move(*decided);
  failure_ = std::move(decided.error());
  return std::unexpected(tree::TreeError::corrupt(kCouldNotCombine));
}

TarnelResult<std::optional<Decision>> CombineBothChanged::decide(
    const std::string& path, const std::optional<EntryValue>& base,
    const std::optional<EntryValue>& mine, const std::optional<EntryValue>& theirs) {
  const Clash* B = record_of(base_, path, base);
  const Clash* M = record_of(mine_, path, mine);
  const Clash* T = record_of(theirs_, path, theirs);
  const Version b = B ? B->mine : file_of(base);
  const Version m = file_of(mine);
  const Version t = file_of(theirs);
  const Pairs pair{handle_, path};

  Plan plan{b, m, t, {}, false, nullptr};
  // A side that holds the path in clash is redone against the other side's
  // change; where that side's own record has no base here, the two copies
  // of one work are paired first.
  if (!M && T) {
    plan.begun = T->begun;
    plan.old = T;
    if (B) {
      plan = {b, m, T->mine, {}, T->begun, T};
    } else if (auto r = TARNEL_TRY(pair(b, m, T->mine)); !r) {
      plan.redone = TARNEL_TRY(clash_with_copy(handle_, path, *T, b, m, T->mine));
    } else {
      plan = {T->base, *r, T->theirs, {}, T->begun, T};
    }
  } else if (M && !T) {
    const Clash* old = M->draft ? M : nullptr;
    if (B) {
      plan = {b, M->mine, t, {}, M->begun, old};
    } else if (same_work_) {
      if (auto r = TARNEL_TRY(pair(b, M->mine, t)); !r) {
        plan.redone = TARNEL_TRY(clash_with_copy(handle_, path, *M, b, M->mine, t));
      } else {
        plan = {M->base, *r, M->theirs, {}, M->begun, old};
      }
    } else {
      // Main changed the file again: its change goes into the clash's
      // theirs side.
      Version t2 = t;
      if (M->theirs != b) t2 = TARNEL_TRY(pair(b, M->theirs, t)).value_or(t);
      plan = {M->base, M->mine, t2, {}, M->begun, old};
    }
  } else if (M && T) {
    const Clash* old = M->draft ? M : T;
    auto nb = TARNEL_TRY(pair(B ? B->base : M->base, M->base, T->base));
    auto nt = TARNEL_TRY(pair(B ? B->theirs : M->base, M->theirs, T->theirs));
    auto nm = TARNEL_TRY(pair(b, M->mine, T->mine));
    if (!nb || !nt || !nm) {
      plan.redone = TARNEL_TRY(clash_with_copy(handle_, path, *M, b, M->mine, T->mine));
    } else {
      plan = {*nb, *nm, *nt, {}, M->begun, old};
    }
  }

  if (plan.redone) {
    records_[path] = std::move(*plan.redone);
    return std::optional<Decision>();
  }
  Combination combined = TARNEL_TRY(combine_entry(handle_, path, plan.base, plan.mine, plan.theirs));
  if (const auto* taken = std::get_if<combination::Taken>(&combined)) {
    return std::optional<Decision>(Decision{taken->version});
  }
  auto& clashed = std::get<combination::Clashed>(combined);
  Clash record;
  record.path = path;
  record.kind = clashed.kind;
  record.parts = std::move(clashed.parts);
  record.base = plan.base;
  record.mine = plan.mine;
  record.theirs = plan.theirs;
  record.begun = plan.begun;
  if (plan.old && plan.old->draft && record.kind == ClashKind::SameLines) {
    record.draft = TARNEL_TRY(carry_draft(handle_, *plan.old, record));
  }
  records_[path] = std::move(record);
  return std::optional<Decision>();
}

}  // namespace tarnel::ossel::combine
