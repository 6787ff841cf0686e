#pragma once
#include <webkit2/webkit2.h>

namespace tavelo::gtk {

// Workaround: a file dropped on a WebKitGTK view that the page does not take
// makes the engine navigate the window to the file:// address, replacing the
// notes with the file. The page handles drops itself, so that navigation is
// refused here. Trigger: a drop of a file outside a drop handler. Can go when
// WebKitGTK offers a setting to keep drops from navigating.
void keep_drops_from_navigating(WebKitWebView* view);

}  // namespace tavelo::gtk
