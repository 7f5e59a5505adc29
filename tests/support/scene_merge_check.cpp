/*
 * Runs a merge function on texts and turns its three possible results, an error, clashes or a
 * merged file, into something a test can compare.
 */
#include "support/scene_merge_check.h"

#include <gtest/gtest.h>

#include "support/scene_text.h"

namespace tarnel::testing {

std::string merge_outcome(FileMerge merge, const std::string& base, const std::string& ours,
                          const std::string& theirs) {
  auto m = merge(as_bytes(base), as_bytes(ours), as_bytes(theirs));
  // The error is ruled out first, because `m` holds a merge to look into only on success.
  if (!m) return "failed: " + m.error().to_string();
  if (!m->merged()) return "clashed: " + scene::graph::text_of(m->clashes()->front());
  return as_text(*m->merged());
}

void expect_merge_either_line_end(FileMerge merge, const std::string& base, const std::string& ours,
                                  const std::string& theirs, const std::string& want) {
  for (bool crlf : {false, true}) {
    auto as = [&](const std::string& t) { return crlf ? with_crlf(t) : t; };
    auto m = merge(as_bytes(as(base)), as_bytes(as(ours)), as_bytes(as(theirs)));
    // A failed ASSERT leaves this function, so the CR LF round is skipped, but the calling test
    // goes on.
    ASSERT_TRUE(m) << m.error();
    ASSERT_TRUE(m->merged()) << scene::graph::text_of(m->clashes()->front());
    EXPECT_EQ(first_difference(as_text(*m->merged()), as(want)), "") << (crlf ? "with CR LF" : "with LF");
  }
}

}  // namespace tarnel::testing
