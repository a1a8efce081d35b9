// The band edges of the fingerprint, in bins of the 1024-point frame
// spectrum, as one list: the exported table fpBandEdges_fxp is made from it,
// and code that wants the edges as constants (the band kernels) reads
// kBandEdges. They follow no closed formula: 5 or 6 bins wide at the bottom,
// 16 at the top.
#ifndef SONEL_TABLES_BAND_EDGES_H
#define SONEL_TABLES_BAND_EDGES_H

#include <cstdint>

// clang-format off
#define SONEL_BAND_EDGE_LIST                                                             \
    56,  62,  67,  73,  79,  85,  91,  98,  104, 111, 118, 126, 134, 142, 150, 158, 167, \
    176, 185, 194, 203, 214, 224, 235, 247, 259, 270, 283, 297, 310, 324, 340, 356, 372
// clang-format on

namespace sonel::tables {

inline constexpr int16_t kBandEdges[] = {SONEL_BAND_EDGE_LIST};

}  // namespace sonel::tables

#endif
