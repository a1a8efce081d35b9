/* Heap-backed vectors of 16-bit, 32-bit and complex 16-bit elements.
 *
 * A record owns a buffer of exactly `length` elements (no spare capacity);
 * `data` is null exactly when the vector is empty. Records live in the
 * caller's storage: init fresh storage, free before the storage goes.
 * Copying the two fields makes an alias, not a copy. */
#ifndef SONEL_CONTAINERS_VECTOR_H
#define SONEL_CONTAINERS_VECTOR_H

#include <stdint.h>

#include "common/sonel_api.h"
#include "containers/complex16.h"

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

/* clear: every element becomes zero; an empty vector is left alone. */
SONEL_API void vec16_clear(vec16* v);
SONEL_API void vec32_clear(vec32* v);
SONEL_API void cvec16_clear(cvec16* v);

/* copy: 1 copied (also for two empty vectors); 0 refused when the lengths
 * differ and src is empty, or when no storage could be obtained. A dst of
 * src's length keeps its buffer. */
SONEL_API int32_t vec16_copy(const vec16* src, vec16* dst);
SONEL_API int32_t vec32_copy(const vec32* src, vec32* dst);
SONEL_API int32_t cvec16_copy(const cvec16* src, cvec16* dst);

/* concat: out becomes first's elements followed by second's; when both are
 * empty out is left as it was. out may be one of the inputs: the result is
 * then built aside and equals what distinct vectors would give. */
SONEL_API void vec16_concat(const vec16* first, const vec16* second, vec16* out);
SONEL_API void vec32_concat(const vec32* first, const vec32* second, vec32* out);
SONEL_API void cvec16_concat(const cvec16* first, const cvec16* second, cvec16* out);

/* concat_inplace: appends appendix to target (which may be the same vector,
 * doubling it). 1 when target changed; 0 for an empty appendix, or when no
 * storage could be obtained (target then left as it was). */
SONEL_API int32_t vec16_concat_inplace(const vec16* appendix, vec16* target);
SONEL_API int32_t vec32_concat_inplace(const vec32* appendix, vec32* target);

/* mid: dst becomes src elements start..end (inclusive; -1 for either end is
 * the last element). An empty range (end == start - 1, start up to length)
 * empties dst. 1 done; 0 refused with dst unchanged (start or end outside the
 * vector, end < start - 1, or no storage). dst may be src: the in-place form
 * is used then. */
SONEL_API int32_t vec16_mid(const vec16* src, vec16* dst, int32_t start, int32_t end);
SONEL_API int32_t vec32_mid(const vec32* src, vec32* dst, int32_t start, int32_t end);
SONEL_API int32_t cvec16_mid(const cvec16* src, cvec16* dst, int32_t start, int32_t end);

/* mid_inplace: the same slice applied to v itself; results as for mid. */
SONEL_API int32_t vec16_mid_inplace(vec16* v, int32_t start, int32_t end);
SONEL_API int32_t vec32_mid_inplace(vec32* v, int32_t start, int32_t end);

/* Element access; i must lie in 0 .. length - 1 (not checked). */
SONEL_API int16_t vec16_get_value(const vec16* v, int32_t i);
SONEL_API int32_t vec32_get_value(const vec32* v, int32_t i);
SONEL_API cplx16 cvec16_get_value(const cvec16* v, int32_t i);
SONEL_API void vec16_set_value(vec16* v, int16_t value, int32_t i);
SONEL_API void vec32_set_value(vec32* v, int32_t value, int32_t i);
SONEL_API void cvec16_set_value(cvec16* v, cplx16 value, int32_t i);

/* set_length_save_data: like set_length, but the first min(length, n)
 * elements survive a change of length (the rest are uninitialised). If the
 * new buffer cannot be obtained the vector is left as it was and the result
 * is 0. */
SONEL_API int32_t vec16_set_length_save_data(vec16* v, int32_t n);

SONEL_EXTERN_C_END

#endif
