/* Heap-backed matrices of 16-bit, 32-bit and complex 16-bit elements, stored
 * column by column: element (i, j) is buffer element i + j * rows, so a column
 * is a contiguous run of `rows` elements. A record owns exactly `size` =
 * rows * cols elements; when empty all four fields are 0. Rows and columns
 * are exchanged with the vector type of the same element. */
#ifndef SONEL_CONTAINERS_MATRIX_H
#define SONEL_CONTAINERS_MATRIX_H

#include <stdint.h>

#include "common/sonel_api.h"
#include "containers/complex16.h"
#include "containers/vector.h"

SONEL_EXTERN_C_BEGIN

typedef struct mat16 {
    int16_t* data;
    int32_t rows;
    int32_t cols;
    int32_t size;
} mat16;

typedef struct mat32 {
    int32_t* data;
    int32_t rows;
    int32_t cols;
    int32_t size;
} mat32;

typedef struct cmat16 {
    cplx16* data;
    int32_t rows;
    int32_t cols;
    int32_t size;
} cmat16;

/* init: all four fields become 0, without looking at what they held. */
SONEL_API void mat16_init(mat16* m);
SONEL_API void mat32_init(mat32* m);
SONEL_API void cmat16_init(cmat16* m);

/* set_size: 0 when the matrix holds a buffer of rows * cols elements already
 * (buffer and contents stay; rows and cols take the requested values),
 * otherwise 1. rows <= 0 or cols <= 0 empties the matrix; another element
 * count gets a fresh, uninitialised buffer. When the buffer cannot be
 * obtained (including an element count beyond 32 bits) the matrix is left
 * empty, result 1. */
SONEL_API int32_t mat16_set_size(mat16* m, int32_t rows, int32_t cols);
SONEL_API int32_t mat32_set_size(mat32* m, int32_t rows, int32_t cols);
SONEL_API int32_t cmat16_set_size(cmat16* m, int32_t rows, int32_t cols);

/* free: 1 when a buffer was released, 0 when there was none. */
SONEL_API int32_t mat16_free(mat16* m);
SONEL_API int32_t mat32_free(mat32* m);
SONEL_API int32_t cmat16_free(cmat16* m);

SONEL_API int32_t mat16_size(const mat16* m);
SONEL_API int32_t mat32_size(const mat32* m);
SONEL_API int32_t cmat16_size(const cmat16* m);

/* Element access at row i, column j (not checked). */
SONEL_API int16_t mat16_get_value(const mat16* m, int32_t i, int32_t j);
SONEL_API int32_t mat32_get_value(const mat32* m, int32_t i, int32_t j);
SONEL_API cplx16 cmat16_get_value(const cmat16* m, int32_t i, int32_t j);
SONEL_API void mat16_set_value(mat16* m, int16_t value, int32_t i, int32_t j);
SONEL_API void mat32_set_value(mat32* m, int32_t value, int32_t i, int32_t j);
SONEL_API void cmat16_set_value(cmat16* m, cplx16 value, int32_t i, int32_t j);

/* clear: every element becomes zero; an empty matrix is left alone. */
SONEL_API void mat16_clear(mat16* m);
SONEL_API void mat32_clear(mat32* m);
SONEL_API void cmat16_clear(cmat16* m);

/* get_col / get_row: v becomes column j (rows elements) or row i (cols
 * elements). 1 done; 0 with v unchanged for an index outside the matrix,
 * 0 with v empty when its storage could not be obtained. */
SONEL_API int32_t mat16_get_col(const mat16* m, vec16* v, int32_t j);
SONEL_API int32_t mat32_get_col(const mat32* m, vec32* v, int32_t j);
SONEL_API int32_t cmat16_get_col(const cmat16* m, cvec16* v, int32_t j);
SONEL_API int32_t mat16_get_row(const mat16* m, vec16* v, int32_t i);
SONEL_API int32_t mat32_get_row(const mat32* m, vec32* v, int32_t i);
SONEL_API int32_t cmat16_get_row(const cmat16* m, cvec16* v, int32_t i);

/* set_col / set_row: column j or row i becomes v. 1 done; 0 with the matrix
 * unchanged for an index outside it or a vector of the wrong length. */
SONEL_API int32_t mat16_set_col(const vec16* v, mat16* m, int32_t j);
SONEL_API int32_t mat32_set_col(const vec32* v, mat32* m, int32_t j);
SONEL_API int32_t cmat16_set_col(const cvec16* v, cmat16* m, int32_t j);
SONEL_API int32_t mat16_set_row(const vec16* v, mat16* m, int32_t i);
SONEL_API int32_t mat32_set_row(const vec32* v, mat32* m, int32_t i);
SONEL_API int32_t cmat16_set_row(const cvec16* v, cmat16* m, int32_t i);

/* copy: dst takes src's elements, rows and cols. 1 copied (also for two
 * empty matrices; a dst of the same element count keeps its buffer); 0
 * refused with dst unchanged when the counts differ and src is empty, 0 with
 * dst empty when its storage could not be obtained. */
SONEL_API int32_t mat16_copy(const mat16* src, mat16* dst);
SONEL_API int32_t mat32_copy(const mat32* src, mat32* dst);
SONEL_API int32_t cmat16_copy(const cmat16* src, cmat16* dst);

SONEL_EXTERN_C_END

#endif
