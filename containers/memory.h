/* Memory wrappers: every container buffer is obtained and released here.
 * They forward to the C library and add no bookkeeping. sonel_copy_memory
 * refuses a null destination or source when bytes > 0 (result null, nothing
 * written) and returns the destination untouched for 0 bytes. */
#ifndef SONEL_CONTAINERS_MEMORY_H
#define SONEL_CONTAINERS_MEMORY_H

#include <stdint.h>

#include "common/sonel_api.h"

SONEL_EXTERN_C_BEGIN

SONEL_API void* sonel_allocate_memory(uint32_t bytes);
SONEL_API void sonel_free_memory(void* block);
SONEL_API void* sonel_copy_memory(void* dst, const void* src, uint32_t bytes);
SONEL_API int32_t sonel_compare_memory(const void* a, const void* b, uint32_t bytes);
SONEL_API void* sonel_zero_memory(void* dst, uint32_t bytes);

SONEL_EXTERN_C_END

#endif
