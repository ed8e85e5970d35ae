// Which file operations a fault, kill or power-cut loop visits.  Every one
// by default; with FERNPOST_LOOP_STRIDE=n (scripts/test.sh sets it for the
// sanitizer build, where each run of the program costs several times more)
// every n-th, starting at 1 + shift % n so that the cases of one loop,
// given different shifts, together still visit different operations.  The
// first operation of the stride and the last operation are always visited.
#pragma once

#include <cstdlib>
#include <vector>

namespace fptest {

inline long loop_stride() {
    const char* s = std::getenv("FERNPOST_LOOP_STRIDE");
    const long stride = s ? std::atol(s) : 1;
    return stride > 1 ? stride : 1;
}

inline std::vector<long> loop_points(long operations, long shift = 0) {
    const long stride = loop_stride();
    std::vector<long> points;
    for (long k = 1 + shift % stride; k <= operations; k += stride) points.push_back(k);
    if (operations > 0 && (points.empty() || points.back() != operations)) points.push_back(operations);
    return points;
}

}  // namespace fptest
