#include "containers/memory.h"

#include <cstdlib>
#include <cstring>

#if defined(SONEL_FAULT_INJECTION)
#include "common/fault_injection.h"

extern "C" {

// The fault-injection build: a planned failure gives null, as malloc does
// when memory runs out, and live blocks are counted so a test can see leaks.
void* sonel_allocate_memory(uint32_t bytes) {
    if (sonel::fault::call_fails(sonel::fault::Site::allocation)) return nullptr;
    void* block = std::malloc(bytes);
    if (block != nullptr) sonel::fault::note_allocated();
    return block;
}

void sonel_free_memory(void* block) {
    if (block != nullptr) sonel::fault::note_released();
    std::free(block);
}

#else

extern "C" {

void* sonel_allocate_memory(uint32_t bytes) { return std::malloc(bytes); }

void sonel_free_memory(void* block) { std::free(block); }

#endif

// A copy from or to nowhere is refused (null, nothing written); no bytes is
// a copy that does nothing, whatever the pointers.
void* sonel_copy_memory(void* dst, const void* src, uint32_t bytes) {
    if (bytes == 0) return dst;
    if (dst == nullptr || src == nullptr) return nullptr;
    return std::memcpy(dst, src, bytes);
}

int32_t sonel_compare_memory(const void* a, const void* b, uint32_t bytes) {
    return std::memcmp(a, b, bytes);
}

void* sonel_zero_memory(void* dst, uint32_t bytes) { return std::memset(dst, 0, bytes); }

}  // extern "C"
