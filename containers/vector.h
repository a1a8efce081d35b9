/* Heap-backed vectors of 16-bit, 32-bit and complex 16-bit elements.
 *
 * A record owns a buffer of exactly `length` elements (no spare capacity);
 * `data` is null exactly when the vector is empty. Records live in the
 * caller's storage: init fresh storage, free before the storage goes.
 * Copying the two fields makes an alias, not a copy. */
#ifndef SONEL_CONTAINERS_VECTOR_H
#define SONEL_CONTAINERS_VECTOR_H

#include <stdint.h>

#include "containers/complex16.h"
#include "containers/sonel_api.h"

SONEL_EXTERN_C_BEGIN

typedef struct vec16 {
    int16_t* data;
    int32_t length;
} vec16;

typedef struct vec32 {
    int32_t* data;
    int32_t length;
} vec32;

typedef struct cvec16 {
    cplx16* data;
    int32_t length;
} cvec16;

/* init: empty the record without looking at what it held. */
SONEL_API void vec16_init(vec16* v);
SONEL_API void vec32_init(vec32* v);
SONEL_API void cvec16_init(cvec16* v);

/* set_length: 0 when the vector already holds exactly n elements (buffer and
 * contents untouched), otherwise 1. n <= 0 empties the vector; any other new
 * length gets a fresh, uninitialised buffer. If the buffer cannot be
 * obtained the vector is left empty (result 1), so "no storage" always
 * shows as length 0. */
SONEL_API int32_t vec16_set_length(vec16* v, int32_t n);
SONEL_API int32_t vec32_set_length(vec32* v, int32_t n);
SONEL_API int32_t cvec16_set_length(cvec16* v, int32_t n);

SONEL_API int32_t vec16_length(const vec16* v);
SONEL_API int32_t vec32_length(const vec32* v);
SONEL_API int32_t cvec16_length(const cvec16* v);

/* free: 1 when a buffer was released, 0 when there was none. */
SONEL_API int32_t vec16_free(vec16* v);
SONEL_API int32_t vec32_free(vec32* v);
SONEL_API int32_t cvec16_free(cvec16* v);

SONEL_EXTERN_C_END

#endif
