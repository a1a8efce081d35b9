/* Packed complex 16-bit value: `real` at the lower address, so read as one
 * little-endian 32-bit word `real` is the low half and `imag` the high half. */
#ifndef SONEL_CONTAINERS_COMPLEX16_H
#define SONEL_CONTAINERS_COMPLEX16_H

#include <stdint.h>

#include "containers/sonel_api.h"

SONEL_EXTERN_C_BEGIN

typedef struct cplx16 {
    int16_t real;
    int16_t imag;
} cplx16;

SONEL_EXTERN_C_END

#endif
