// One implementation of the vector contract for every element type; the C
// functions of vector.h are thin instantiations of these templates.
#ifndef SONEL_CONTAINERS_VECTOR_OPS_H
#define SONEL_CONTAINERS_VECTOR_OPS_H

#include <cstdint>
#include <type_traits>

#include "containers/memory.h"

namespace sonel::vec {

// Byte count of n elements, or 0 when it does not fit the wrappers' 32-bit
// byte count (treated like a failed allocation).
template <class T>
inline uint32_t byte_count(int32_t n) {
    const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(T);
    return bytes > UINT32_MAX ? 0u : static_cast<uint32_t>(bytes);
}

template <class V>
inline void init(V* v) {
    v->data = nullptr;
    v->length = 0;
}

template <class V>
inline bool holds_buffer(const V* v) {
    return v->data != nullptr && v->length > 0;
}

template <class V>
inline int32_t set_length(V* v, int32_t n) {
    using T = std::remove_pointer_t<decltype(v->data)>;
    if (n <= 0) {
        if (holds_buffer(v)) sonel_free_memory(v->data);
        init(v);
        return 1;
    }
    if (v->data != nullptr && v->length != 0) {
        if (n == v->length) return 0;
        sonel_free_memory(v->data);
    }
    const uint32_t bytes = byte_count<T>(n);
    void* block = bytes != 0 ? sonel_allocate_memory(bytes) : nullptr;
    if (block == nullptr) {
        init(v);  // never claim a length without storage
        return 1;
    }
    v->data = static_cast<T*>(block);
    v->length = n;
    return 1;
}

template <class V>
inline int32_t free(V* v) {
    if (!holds_buffer(v)) return 0;
    sonel_free_memory(v->data);
    init(v);
    return 1;
}

}  // namespace sonel::vec

#endif
