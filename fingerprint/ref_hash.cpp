// Placeholder references: 372 words of alternating bits. The table generated
// from the two audio marks replaces this file.
#include "fingerprint/fingerprint_fxp.h"

#define SONEL_REF_WORD_4 0xAAAAAAAAu, 0xAAAAAAAAu, 0xAAAAAAAAu, 0xAAAAAAAAu
#define SONEL_REF_WORD_12 SONEL_REF_WORD_4, SONEL_REF_WORD_4, SONEL_REF_WORD_4
#define SONEL_REF_WORD_372                                                                  \
    SONEL_REF_WORD_12, SONEL_REF_WORD_12, SONEL_REF_WORD_12, SONEL_REF_WORD_12,             \
        SONEL_REF_WORD_12, SONEL_REF_WORD_12, SONEL_REF_WORD_12, SONEL_REF_WORD_12,         \
        SONEL_REF_WORD_12, SONEL_REF_WORD_12, SONEL_REF_WORD_12, SONEL_REF_WORD_12,         \
        SONEL_REF_WORD_12, SONEL_REF_WORD_12, SONEL_REF_WORD_12, SONEL_REF_WORD_12,         \
        SONEL_REF_WORD_12, SONEL_REF_WORD_12, SONEL_REF_WORD_12, SONEL_REF_WORD_12,         \
        SONEL_REF_WORD_12, SONEL_REF_WORD_12, SONEL_REF_WORD_12, SONEL_REF_WORD_12,         \
        SONEL_REF_WORD_12, SONEL_REF_WORD_12, SONEL_REF_WORD_12, SONEL_REF_WORD_12,         \
        SONEL_REF_WORD_12, SONEL_REF_WORD_12, SONEL_REF_WORD_12

extern "C" {

const uint32_t refHash[SONELFP_REFERENCES * SONELFP_HISTORY_LENGTH] = {SONEL_REF_WORD_372};

}  // extern "C"
