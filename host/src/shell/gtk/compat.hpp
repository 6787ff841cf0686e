#pragma once
// Version differences of GTK 3 and WebKitGTK (webkit2gtk-4.1) live here only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// Reading the body of a custom-scheme request came with WebKitGTK 2.40;
// older engines have no way to carry the bridge's calls.
#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or newer is needed (request bodies of custom schemes)"
#endif

namespace tavelo::gtk::compat {

}  // namespace tavelo::gtk::compat
