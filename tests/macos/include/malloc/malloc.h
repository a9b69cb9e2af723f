// Stand-in for syntax checks on Linux; see ../README.md. From Apple's malloc/malloc.h (libmalloc):
// the size of the block that the allocator gave for a pointer it returned.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t malloc_size(const void* ptr);

#ifdef __cplusplus
}
#endif
