#pragma once
// The web context and web views, built from the configuration record.

#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "shell/gtk/compat.hpp"
#include "glib/gobject.hpp"

namespace tavelo::gtk {

// The handlers of the three custom schemes; `data` goes to each.
struct SchemeHandlers {
  WebKitURISchemeRequestCallback local;
  WebKitURISchemeRequestCallback asset;
  WebKitURISchemeRequestCallback bridge;
  gpointer data;
};

// Page storage under `data_dir` (kept across runs) unless the window is
// private; the custom schemes registered as secure and CORS-enabled.
GObjectPtr<WebKitWebContext> build_web_context(const config::WindowSettings& window,
                                               const std::optional<std::string>& data_dir,
                                               const SchemeHandlers& handlers);

// The bridge script, injected into the local origin's top frame only, when
// the page settings place a global bridge.
GObjectPtr<WebKitUserContentManager> build_content_manager(const config::PageSettings& page,
                                                           const std::string& bridge_source);

// A floating web view with the window's and the page's settings.
WebKitWebView* build_web_view(const config::WindowSettings& window, const config::PageSettings& page,
                              WebKitWebContext* context, WebKitUserContentManager* content);

}  // namespace tavelo::gtk
