// Matrix operations: instantiations of the templates in matrix_ops.h.
#include "containers/matrix.h"
#include "containers/matrix_ops.h"

namespace mat = sonel::mat;

extern "C" {

void mat16_init(mat16* m) { mat::init(m); }
int32_t mat16_set_size(mat16* m, int32_t rows, int32_t cols) {
    return mat::set_size(m, rows, cols);
}
int32_t mat16_free(mat16* m) { return mat::free(m); }
int32_t mat16_size(const mat16* m) { return m->size; }
int16_t mat16_get_value(const mat16* m, int32_t i, int32_t j) { return mat::at(m, i, j); }
void mat16_set_value(mat16* m, int16_t value, int32_t i, int32_t j) { mat::at(m, i, j) = value; }
void mat16_clear(mat16* m) { mat::clear(m); }
int32_t mat16_get_col(const mat16* m, vec16* v, int32_t j) { return mat::get_col(m, v, j); }
int32_t mat16_get_row(const mat16* m, vec16* v, int32_t i) { return mat::get_row(m, v, i); }
int32_t mat16_set_col(const vec16* v, mat16* m, int32_t j) { return mat::set_col(v, m, j); }
int32_t mat16_set_row(const vec16* v, mat16* m, int32_t i) { return mat::set_row(v, m, i); }
int32_t mat16_copy(const mat16* src, mat16* dst) { return mat::copy(src, dst); }

void mat32_init(mat32* m) { mat::init(m); }
int32_t mat32_set_size(mat32* m, int32_t rows, int32_t cols) {
    return mat::set_size(m, rows, cols);
}
int32_t mat32_free(mat32* m) { return mat::free(m); }
int32_t mat32_size(const mat32* m) { return m->size; }
int32_t mat32_get_value(const mat32* m, int32_t i, int32_t j) { return mat::at(m, i, j); }
void mat32_set_value(mat32* m, int32_t value, int32_t i, int32_t j) { mat::at(m, i, j) = value; }
void mat32_clear(mat32* m) { mat::clear(m); }
int32_t mat32_get_col(const mat32* m, vec32* v, int32_t j) { return mat::get_col(m, v, j); }
int32_t mat32_get_row(const mat32* m, vec32* v, int32_t i) { return mat::get_row(m, v, i); }
int32_t mat32_set_col(const vec32* v, mat32* m, int32_t j) { return mat::set_col(v, m, j); }
int32_t mat32_set_row(const vec32* v, mat32* m, int32_t i) { return mat::set_row(v, m, i); }
int32_t mat32_copy(const mat32* src, mat32* dst) { return mat::copy(src, dst); }

void cmat16_init(cmat16* m) { mat::init(m); }
int32_t cmat16_set_size(cmat16* m, int32_t rows, int32_t cols) {
    return mat::set_size(m, rows, cols);
}
int32_t cmat16_free(cmat16* m) { return mat::free(m); }
int32_t cmat16_size(const cmat16* m) { return m->size; }
cplx16 cmat16_get_value(const cmat16* m, int32_t i, int32_t j) { return mat::at(m, i, j); }
void cmat16_set_value(cmat16* m, cplx16 value, int32_t i, int32_t j) { mat::at(m, i, j) = value; }
void cmat16_clear(cmat16* m) { mat::clear(m); }
int32_t cmat16_get_col(const cmat16* m, cvec16* v, int32_t j) { return mat::get_col(m, v, j); }
int32_t cmat16_get_row(const cmat16* m, cvec16* v, int32_t i) { return mat::get_row(m, v, i); }
int32_t cmat16_set_col(const cvec16* v, cmat16* m, int32_t j) { return mat::set_col(v, m, j); }
int32_t cmat16_set_row(const cvec16* v, cmat16* m, int32_t i) { return mat::set_row(v, m, i); }
int32_t cmat16_copy(const cmat16* src, cmat16* dst) { return mat::copy(src, dst); }

}  // extern "C"
