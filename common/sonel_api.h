/* Export control for the library's C interface.
 * Everything is built with hidden visibility; only declarations marked
 * SONEL_API end up in the dynamic symbol table. */
#ifndef SONEL_API_H
#define SONEL_API_H

#if defined(SONEL_BUILDING_LIBRARY) && defined(__GNUC__)
#define SONEL_API __attribute__((visibility("default")))
#else
#define SONEL_API
#endif

#ifdef __cplusplus
#define SONEL_EXTERN_C_BEGIN extern "C" {
#define SONEL_EXTERN_C_END }
#else
#define SONEL_EXTERN_C_BEGIN
#define SONEL_EXTERN_C_END
#endif

#endif
