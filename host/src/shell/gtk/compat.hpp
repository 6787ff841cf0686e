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

// The clipboard's read permission became a request of its own in 2.42.
inline bool is_clipboard_request(WebKitPermissionRequest* r) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  return WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(r);
#else
  (void)r;
  return false;
#endif
}

// Switchable engine features by name came with 2.42; older engines keep
// their defaults. False when the engine has no feature of that name.
inline bool enable_feature(WebKitSettings* settings, const char* id) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  WebKitFeatureList* all = webkit_settings_get_all_features();
  bool found = false;
  for (gsize i = 0; i < webkit_feature_list_get_length(all) && !found; ++i) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    const char* name = webkit_feature_get_identifier(f);
    if (name && g_str_equal(name, id)) {
      webkit_settings_set_feature_enabled(settings, f, TRUE);
      found = true;
    }
  }
  webkit_feature_list_unref(all);
  return found;
#else
  (void)settings;
  (void)id;
  return false;
#endif
}

}  // namespace tavelo::gtk::compat
