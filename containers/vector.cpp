#include "containers/vector.h"

#include <type_traits>

#include "containers/vector_ops.h"

namespace vec = sonel::vec;

extern "C" {

void vec16_init(vec16* v) { vec::init(v); }
void vec32_init(vec32* v) { vec::init(v); }
void cvec16_init(cvec16* v) { vec::init(v); }

int32_t vec16_set_length(vec16* v, int32_t n) { return vec::set_length(v, n); }
int32_t vec32_set_length(vec32* v, int32_t n) { return vec::set_length(v, n); }
int32_t cvec16_set_length(cvec16* v, int32_t n) { return vec::set_length(v, n); }

int32_t vec16_length(const vec16* v) { return v->length; }
int32_t vec32_length(const vec32* v) { return v->length; }
int32_t cvec16_length(const cvec16* v) { return v->length; }

int32_t vec16_free(vec16* v) { return vec::free(v); }
int32_t vec32_free(vec32* v) { return vec::free(v); }
int32_t cvec16_free(cvec16* v) { return vec::free(v); }

}  // extern "C"
