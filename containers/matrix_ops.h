// One implementation of the matrix contract for every element type; the C
// functions of matrix.h are thin instantiations of these templates.
#ifndef SONEL_CONTAINERS_MATRIX_OPS_H
#define SONEL_CONTAINERS_MATRIX_OPS_H

#include <cstdint>

#include "containers/memory.h"
#include "containers/vector_ops.h"

namespace sonel::mat {

template <class M>
using element_t = vec::element_t<M>;

template <class M>
inline void init(M* m) {
    m->data = nullptr;
    m->rows = 0;
    m->cols = 0;
    m->size = 0;
}

template <class M>
inline bool holds_buffer(const M* m) {
    return m->data != nullptr && m->size > 0;
}

template <class M>
inline int32_t free(M* m) {
    if (!holds_buffer(m)) return 0;
    sonel_free_memory(m->data);
    init(m);
    return 1;
}

template <class M>
inline int32_t set_size(M* m, int32_t rows, int32_t cols) {
    using T = element_t<M>;
    if (rows <= 0 || cols <= 0) {
        free(m);
        init(m);
        return 1;
    }
    // The element count is formed at full width: a product beyond 32 bits
    // cannot be held and is treated like a failed allocation.
    const int64_t count = static_cast<int64_t>(rows) * cols;
    if (m->data != nullptr && m->size != 0) {
        if (count == m->size) {
            m->rows = rows;
            m->cols = cols;
            return 0;
        }
        sonel_free_memory(m->data);
    }
    init(m);
    if (count > INT32_MAX) return 1;
    const int32_t n = static_cast<int32_t>(count);
    const uint32_t bytes = vec::byte_count<T>(n);
    void* block = bytes != 0 ? sonel_allocate_memory(bytes) : nullptr;
    if (block == nullptr) return 1;  // never claim a size without storage
    m->data = static_cast<T*>(block);
    m->rows = rows;
    m->cols = cols;
    m->size = n;
    return 1;
}

template <class M>
inline element_t<M>& at(const M* m, int32_t i, int32_t j) {
    return m->data[i + static_cast<int64_t>(j) * m->rows];
}

template <class M>
inline void clear(M* m) {
    if (m->size > 0) sonel_zero_memory(m->data, vec::byte_count<element_t<M>>(m->size));
}

template <class M, class V>
inline int32_t get_col(const M* m, V* v, int32_t j) {
    if (j < 0 || j >= m->cols) return 0;
    vec::set_length(v, m->rows);
    if (v->data == nullptr) return 0;
    vec::copy_elements(v->data, &at(m, 0, j), m->rows);
    return 1;
}

template <class M, class V>
inline int32_t get_row(const M* m, V* v, int32_t i) {
    if (i < 0 || i >= m->rows) return 0;
    vec::set_length(v, m->cols);
    if (v->data == nullptr) return 0;
    for (int32_t j = 0; j < m->cols; ++j) v->data[j] = at(m, i, j);
    return 1;
}

template <class V, class M>
inline int32_t set_col(const V* v, M* m, int32_t j) {
    if (j < 0 || j >= m->cols || v->length != m->rows) return 0;
    vec::copy_elements(&at(m, 0, j), v->data, m->rows);
    return 1;
}

template <class V, class M>
inline int32_t set_row(const V* v, M* m, int32_t i) {
    if (i < 0 || i >= m->rows || v->length != m->cols) return 0;
    for (int32_t j = 0; j < m->cols; ++j) at(m, i, j) = v->data[j];
    return 1;
}

template <class M>
inline int32_t copy(const M* src, M* dst) {
    if (src == dst) return 1;
    if (src->size != dst->size) {
        if (src->size <= 0) return 0;
        set_size(dst, src->rows, src->cols);
        if (dst->data == nullptr) return 0;  // no storage for the copy
    }
    vec::copy_elements(dst->data, src->data, src->size);
    dst->rows = src->rows;
    dst->cols = src->cols;
    return 1;
}

}  // namespace sonel::mat

#endif
