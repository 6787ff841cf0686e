#pragma once
// Finishing a custom-scheme request: a body stream with its headers, or an
// error. Main loop only.

#include "shell/gtk/compat.hpp"

namespace tavelo::gtk {

// `size` is the body's length, -1 when unknown; `allow_origin` may be null.
void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size,
                        const char* type, int status, const char* allow_origin);
void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message);

}  // namespace tavelo::gtk
