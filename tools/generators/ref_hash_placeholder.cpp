// A refHash of zeros for the reference generator alone: the engine objects
// it links need the symbol, and the table it writes must not depend on the
// table being replaced.
#include "fingerprint/fingerprint_fxp.h"

extern "C" const uint32_t refHash[SONELFP_REFERENCES * SONELFP_HISTORY_LENGTH] = {};
