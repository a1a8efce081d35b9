// Clearing, copying, joining, slicing and element access for the vector
// records: instantiations of the templates in vector_ops.h.
#include "containers/vector.h"
#include "containers/vector_ops.h"

namespace vec = sonel::vec;

extern "C" {

void vec16_clear(vec16* v) { vec::clear(v); }
void vec32_clear(vec32* v) { vec::clear(v); }
void cvec16_clear(cvec16* v) { vec::clear(v); }

int32_t vec16_copy(const vec16* src, vec16* dst) { return vec::copy(src, dst); }
int32_t vec32_copy(const vec32* src, vec32* dst) { return vec::copy(src, dst); }
int32_t cvec16_copy(const cvec16* src, cvec16* dst) { return vec::copy(src, dst); }

void vec16_concat(const vec16* first, const vec16* second, vec16* out) {
    vec::concat(first, second, out);
}
void vec32_concat(const vec32* first, const vec32* second, vec32* out) {
    vec::concat(first, second, out);
}
void cvec16_concat(const cvec16* first, const cvec16* second, cvec16* out) {
    vec::concat(first, second, out);
}

int32_t vec16_concat_inplace(const vec16* appendix, vec16* target) {
    return vec::concat_inplace(appendix, target);
}
int32_t vec32_concat_inplace(const vec32* appendix, vec32* target) {
    return vec::concat_inplace(appendix, target);
}

int32_t vec16_mid(const vec16* src, vec16* dst, int32_t start, int32_t end) {
    return vec::mid(src, dst, start, end);
}
int32_t vec32_mid(const vec32* src, vec32* dst, int32_t start, int32_t end) {
    return vec::mid(src, dst, start, end);
}
int32_t cvec16_mid(const cvec16* src, cvec16* dst, int32_t start, int32_t end) {
    return vec::mid(src, dst, start, end);
}

int32_t vec16_mid_inplace(vec16* v, int32_t start, int32_t end) {
    return vec::mid_inplace(v, start, end);
}
int32_t vec32_mid_inplace(vec32* v, int32_t start, int32_t end) {
    return vec::mid_inplace(v, start, end);
}

int16_t vec16_get_value(const vec16* v, int32_t i) { return v->data[i]; }
int32_t vec32_get_value(const vec32* v, int32_t i) { return v->data[i]; }
cplx16 cvec16_get_value(const cvec16* v, int32_t i) { return v->data[i]; }
void vec16_set_value(vec16* v, int16_t value, int32_t i) { v->data[i] = value; }
void vec32_set_value(vec32* v, int32_t value, int32_t i) { v->data[i] = value; }
void cvec16_set_value(cvec16* v, cplx16 value, int32_t i) { v->data[i] = value; }

int32_t vec16_set_length_save_data(vec16* v, int32_t n) { return vec::set_length_save_data(v, n); }

}  // extern "C"
