// Band edges of the fingerprint (tables/band_edges.h holds the list).
#include "tables/band_edges.h"

#include "common/fingerprint_constants.h"

static_assert(sizeof sonel::tables::kBandEdges / sizeof *sonel::tables::kBandEdges ==
              SONELFP_BANDS + 1);

extern "C" const int16_t fpBandEdges_fxp[SONELFP_BANDS + 1] = {SONEL_BAND_EDGE_LIST};
