// The prefetch helpers, each called from a function of its own, for the
// test that finds their hints in the optimised object code: GCC once
// judged such helpers free of side effects and dropped every call.
#include "ppm/prefetch.hpp"

using namespace quellpack::ppm;

extern "C" {
void probeNode(const Tree& tree, uint32_t i) { prefetchNode(tree, i); }
void probeFollowers(const Tree& tree, const ContextCursor& cur) { prefetchFollowers(tree, cur); }
void probeFollowerStats(const Tree& tree, const Lookahead& next) { prefetchFollowerStats(tree, next); }
void probeEntryNode(const Tree& tree, const Lookahead& next) { prefetchEntryNode(tree, next); }
}
