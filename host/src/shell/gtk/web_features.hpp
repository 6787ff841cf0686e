#pragma once
// The engine's switches for what the front end uses beyond its defaults.

#include "shell/gtk/compat.hpp"

namespace tavelo::gtk {

// `mock_capture_devices`: fake camera and microphone streams (test builds).
void enable_page_features(WebKitSettings* settings, bool mock_capture_devices);

}  // namespace tavelo::gtk
