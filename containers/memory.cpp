#include "containers/memory.h"

#include <cstdlib>
#include <cstring>

extern "C" {

void* sonel_allocate_memory(uint32_t bytes) { return std::malloc(bytes); }

void sonel_free_memory(void* block) { std::free(block); }

void* sonel_copy_memory(void* dst, const void* src, uint32_t bytes) {
    return std::memcpy(dst, src, bytes);
}

int32_t sonel_compare_memory(const void* a, const void* b, uint32_t bytes) {
    return std::memcmp(a, b, bytes);
}

void* sonel_zero_memory(void* dst, uint32_t bytes) { return std::memset(dst, 0, bytes); }

}  // extern "C"
