/*
 * Builds the WebKit pieces of a window in three steps: a web context with its data store and
 * custom schemes, a content manager that may carry the bridge script, and a view tied to both. The
 * context and the content manager come back owned through GObjectPtr, while the view is returned
 * as a raw pointer for the caller to place. Zoom hotkeys are wired here as a key-press handler on
 * the view.
 */
#include "shell/gtk/web_view_build.hpp"

#include <algorithm>

#include "os/known_folders.hpp"
#include "shell/origins.hpp"

namespace tavelo::gtk {

namespace {

// Ctrl with plus, minus or 0 zooms the page, as browsers do.
gboolean on_zoom_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
  // Only Ctrl or Ctrl+Shift count, with Shift allowed so that a shifted plus still matches;
  // masking with the default modifier mask drops lock keys such as Num Lock first.
  GdkModifierType mods = GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
  if (mods != GDK_CONTROL_MASK && mods != (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) return FALSE;
  auto* view = WEBKIT_WEB_VIEW(widget);
  double zoom = webkit_web_view_get_zoom_level(view);
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      // Each step scales by 10%, so two presses from 1.0 give 1.21; the clamp below keeps the
      // result between 0.25 and 5.0.
      zoom *= 1.1;
      break;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      zoom /= 1.1;
      break;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      zoom = 1.0;
      break;
    default:
      // Returning FALSE lets every other key reach the page.
      return FALSE;
  }
  webkit_web_view_set_zoom_level(view, std::clamp(zoom, 0.25, 5.0));
  return TRUE;
}

}  // namespace

GObjectPtr<WebKitWebContext> build_web_context(const config::WindowSettings& window,
                                               const std::optional<std::string>& data_dir,
                                               const SchemeHandlers& handlers) {
  // Page storage lives in one place across runs, under the app-data folder;
  // a private view keeps nothing.
  GObjectPtr<WebKitWebsiteDataManager> dm;
  // A private window wins over data_dir; with neither, the context is made with WebKit's default
  // data manager.
  if (window.incognito) {
    dm = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  } else if (data_dir) {
    // For example, a data_dir of D gives D/webview for data and D/webview/cache for the cache.
    std::string data = os::join_path(*data_dir, "webview"), cache = os::join_path(data, "cache");
    dm = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  }
  // adopt takes ownership of the new reference each constructor returns.
  auto context = GObjectPtr<WebKitWebContext>::adopt(
      dm ? webkit_web_context_new_with_website_data_manager(dm.get()) : webkit_web_context_new());

  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context.get());
  for (auto scheme : {shell::kLocalScheme, shell::kBridgeScheme, shell::kAssetScheme}) {
    std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(sm, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, s.c_str());
  }
  // All three schemes share handlers.data as user data and pass no destroy notify, so that data
  // must outlive the context.
  webkit_web_context_register_uri_scheme(context.get(), std::string(shell::kLocalScheme).c_str(),
                                         handlers.local, handlers.data, nullptr);
  webkit_web_context_register_uri_scheme(context.get(), std::string(shell::kAssetScheme).c_str(),
                                         handlers.asset, handlers.data, nullptr);
  webkit_web_context_register_uri_scheme(context.get(), std::string(shell::kBridgeScheme).c_str(),
                                         handlers.bridge, handlers.data, nullptr);
  return context;
}

GObjectPtr<WebKitUserContentManager> build_content_manager(const config::PageSettings& page,
                                                           const std::string& bridge_source) {
  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  if (page.global_bridge) {
    // Only the window's own pages get the bridge.
    std::string local = std::string(shell::kLocalOrigin) + "/*";
    const gchar* allow[] = {local.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bridge_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    // The content manager holds its own reference after add_script, so the local one is released.
    webkit_user_script_unref(script);
  }
  return content;
}

WebKitWebView* build_web_view(const config::WindowSettings& window, const config::PageSettings& page,
                              WebKitWebContext* context, WebKitUserContentManager* content) {
  // The policy applies to every page the view loads, as a response header
  // would; user scripts (the bridge) are not subject to it.
  std::string csp(page.content_security_policy);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "default-content-security-policy",
                                            csp.empty() ? nullptr : csp.c_str(), nullptr));
  if (window.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  // No user data is passed; on_zoom_key acts only on the view it is given.
  if (window.zoom_hotkeys) g_signal_connect(view, "key-press-event", G_CALLBACK(on_zoom_key), nullptr);
  return view;
}

}  // namespace tavelo::gtk
