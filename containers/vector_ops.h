// One implementation of the vector contract for every element type; the C
// functions of vector.h are thin instantiations of these templates.
#ifndef SONEL_CONTAINERS_VECTOR_OPS_H
#define SONEL_CONTAINERS_VECTOR_OPS_H

#include <climits>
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

// What an exported entry point accepts from its caller: a record, and data
// behind every element its length promises.
template <class V>
inline bool usable(const V* v) {
    return v != nullptr && (v->length <= 0 || v->data != nullptr);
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

template <class V>
using element_t = std::remove_pointer_t<decltype(V::data)>;

// Copies n elements from src to dst[offset...]; n may be 0 with null buffers.
template <class T>
inline void copy_elements(T* dst, const T* src, int32_t n) {
    if (n > 0) sonel_copy_memory(dst, src, byte_count<T>(n));
}

// Gives v exactly the contents of tmp and leaves tmp empty. A v that already
// has tmp's length keeps its buffer (the contents are copied in); otherwise
// v's buffer is released and tmp's exact-size buffer taken over, which is
// what releasing and allocating afresh would give, without the chance of a
// failed second allocation losing the result.
template <class V>
inline void replace_contents(V* v, V* tmp) {
    if (holds_buffer(v) && v->length == tmp->length) {
        copy_elements(v->data, tmp->data, tmp->length);
        free(tmp);
        return;
    }
    free(v);
    *v = *tmp;
    init(tmp);
}

template <class V>
inline void clear(V* v) {
    if (v->length > 0) sonel_zero_memory(v->data, byte_count<element_t<V>>(v->length));
}

template <class V>
inline int32_t copy(const V* src, V* dst) {
    if (src == dst) return 1;
    if (src->length != dst->length) {
        if (src->length <= 0) return 0;
        set_length(dst, src->length);
        if (dst->data == nullptr) return 0;  // no storage for the copy
    }
    copy_elements(dst->data, src->data, src->length);
    return 1;
}

// tmp (fresh) receives first's elements followed by second's; false when its
// buffer cannot be obtained.
template <class V>
inline bool join_into(const V* first, const V* second, V* tmp) {
    init(tmp);
    const int32_t a = first->length > 0 ? first->length : 0;
    const int32_t b = second->length > 0 ? second->length : 0;
    if (static_cast<int64_t>(a) + b > INT32_MAX) return false;
    set_length(tmp, a + b);
    if (tmp->data == nullptr) return a + b == 0;
    copy_elements(tmp->data, first->data, a);
    copy_elements(tmp->data + a, second->data, b);
    return true;
}

template <class V>
inline void concat(const V* first, const V* second, V* out) {
    const int32_t a = first->length > 0 ? first->length : 0;
    const int32_t b = second->length > 0 ? second->length : 0;
    if (a == 0 && b == 0) return;
    if (out == first || out == second) {
        // Resizing out would release an input before it is read: build the
        // result aside first.
        V tmp;
        if (join_into(first, second, &tmp)) replace_contents(out, &tmp);
        return;
    }
    if (static_cast<int64_t>(a) + b > INT32_MAX) return;
    set_length(out, a + b);
    if (out->data == nullptr) return;
    copy_elements(out->data, first->data, a);
    copy_elements(out->data + a, second->data, b);
}

template <class V>
inline int32_t concat_inplace(const V* appendix, V* target) {
    if (appendix->length <= 0) return 0;
    V tmp;
    if (!join_into(target, appendix, &tmp)) return 0;  // target left as it was
    replace_contents(target, &tmp);
    return 1;
}

// Resolved slice bounds; -1 for either end stands for the last element.
enum class Slice { range, empty, refused };

inline Slice resolve_slice(int32_t length, int32_t* start, int32_t* end) {
    const int32_t s = *start == -1 ? length - 1 : *start;
    const int32_t e = *end == -1 ? length - 1 : *end;
    *start = s;
    *end = e;
    if (s >= 0 && e >= s) return e < length ? Slice::range : Slice::refused;
    if (s >= 0 && e < length && e == s - 1) return Slice::empty;
    return Slice::refused;
}

template <class V>
inline int32_t mid_inplace(V* v, int32_t start, int32_t end) {
    switch (resolve_slice(v->length, &start, &end)) {
        case Slice::refused:
            return 0;
        case Slice::empty:
            set_length(v, 0);
            return 1;
        case Slice::range:
            break;
    }
    V tmp;
    init(&tmp);
    set_length(&tmp, end - start + 1);
    if (tmp.data == nullptr) return 0;  // vector left as it was
    copy_elements(tmp.data, v->data + start, tmp.length);
    replace_contents(v, &tmp);
    return 1;
}

template <class V>
inline int32_t mid(const V* src, V* dst, int32_t start, int32_t end) {
    if (src == dst) return mid_inplace(dst, start, end);
    switch (resolve_slice(src->length, &start, &end)) {
        case Slice::refused:
            return 0;
        case Slice::empty:
            set_length(dst, 0);
            return 1;
        case Slice::range:
            break;
    }
    set_length(dst, end - start + 1);
    if (dst->data == nullptr) return 0;  // no storage for the slice
    copy_elements(dst->data, src->data + start, dst->length);
    return 1;
}

// Like set_length, but the first min(length, n) elements survive.
template <class V>
inline int32_t set_length_save_data(V* v, int32_t n) {
    if (n <= 0 || !holds_buffer(v)) return set_length(v, n);
    if (n == v->length) return 0;
    V tmp;
    init(&tmp);
    set_length(&tmp, n);
    if (tmp.data == nullptr) return 0;  // vector left as it was
    copy_elements(tmp.data, v->data, n < v->length ? n : v->length);
    replace_contents(v, &tmp);
    return 1;
}

}  // namespace sonel::vec

#endif
