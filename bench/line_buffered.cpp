// Linked into every benchmark: its standard output is written a line at a
// time, also into a pipe or a file, so that a run stopped part way (a
// benchmark of several minutes cut short, a CI log) still shows every
// figure printed so far.

#include <cstdio>

namespace {

const bool line_buffered = [] { return std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ) == 0; }();

}  // namespace
