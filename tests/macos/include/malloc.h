// macOS has no <malloc.h>: its allocator's declarations are in <malloc/malloc.h>. This file stands
// over Linux's own during the syntax checks, so that a source built on Apple cannot include it.
#error "<malloc.h> does not exist on macOS: include <malloc/malloc.h> (malloc_size)"
