// Band edges of the fingerprint, in bins of the 1024-point frame spectrum.
// They follow no closed formula: 5 or 6 bins wide at the bottom, 16 at the top.
#include "fingerprint/fingerprint_fxp.h"

extern "C" const int16_t fpBandEdges_fxp[SONELFP_BANDS + 1] = {
    56,  62,  67,  73,  79,  85,  91,  98,  104, 111, 118, 126, 134, 142, 150, 158, 167,
    176, 185, 194, 203, 214, 224, 235, 247, 259, 270, 283, 297, 310, 324, 340, 356, 372,
};
