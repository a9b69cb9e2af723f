// The objects (not functions) of the desktop libraries that the helper's code names, which no
// stub can stand for: copies of our own.
#include <xcb/res.h>
#include <xcb/xcbext.h>

// libxcb keeps an extension's query reply under the address of its xcb_extension_t; any object
// with the extension's name serves as that key.
xcb_extension_t xcb_res_id = {"X-Resource", 0};
