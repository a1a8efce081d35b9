/* Packed complex 16-bit value: `real` at the lower address, so read as one
 * little-endian 32-bit word `real` is the low half and `imag` the high half. */
#ifndef SONEL_CONTAINERS_COMPLEX16_H
#define SONEL_CONTAINERS_COMPLEX16_H

#include <stdint.h>

#include "common/sonel_api.h"

SONEL_EXTERN_C_BEGIN

typedef struct cplx16 {
    int16_t real;
    int16_t imag;
} cplx16;

/* Plain 16-bit integer arithmetic: products are exact 32-bit products of the
 * parts, sums of products are 32-bit two's complement, and every part of a
 * result keeps the low 16 bits of its value (32767 + 1 gives -32768). No
 * Q15 scaling: cplx16_one is the identity of cplx16_mul. */
SONEL_API cplx16 cplx16_zero(void);
SONEL_API cplx16 cplx16_one(void);
SONEL_API int16_t cplx16_get_real(cplx16 z);
SONEL_API int16_t cplx16_get_imag(cplx16 z);
SONEL_API cplx16 cplx16_conj(cplx16 z);
SONEL_API cplx16 cplx16_add(cplx16 a, cplx16 b);
SONEL_API cplx16 cplx16_sub(cplx16 a, cplx16 b);
SONEL_API cplx16 cplx16_mul(cplx16 a, cplx16 b);
SONEL_API cplx16 cplx16_mul_real(cplx16 a, int16_t k);

/* a / b: both numerators and the squared magnitude of b are formed exactly,
 * each quotient is truncated toward zero and then reduced to 16 bits. A zero
 * divisor gives the zero value. */
SONEL_API cplx16 cplx16_div(cplx16 a, cplx16 b);

/* a / k part by part, truncated toward zero; k = 0 gives the zero value. */
SONEL_API cplx16 cplx16_div_real(cplx16 a, int16_t k);

/* Squared magnitude real^2 + imag^2, exact (at most 2^31). */
SONEL_API uint32_t cplx16_square(cplx16 z);

/* Magnitude rounded to the nearest integer (0 to 46341). */
SONEL_API int32_t cplx16_abs(cplx16 z);

/* Angle atan2(imag, real) in units of pi / 32768, rounded to the nearest
 * integer (-32768 to 32768; (-1, 0) gives 32768, (0, 0) gives 0). */
SONEL_API int32_t cplx16_arg(cplx16 z);

SONEL_EXTERN_C_END

#endif
