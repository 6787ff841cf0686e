/*
 * Refuses each navigation action whose address starts with "file:", so a dropped file cannot
 * replace the page; every other decision is left to the engine's default handling.
 */
#include "shell/gtk/drop_navigation.hpp"

#include <cstring>

namespace tavelo::gtk {

namespace {
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Returning FALSE lets later handlers or the engine decide, so new-window and response decisions
  // pass untouched.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  if (uri && std::strncmp(uri, "file:", 5) == 0) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}
}  // namespace

void keep_drops_from_navigating(WebKitWebView* view) {
  // Lives as long as the view; GTK drops it with the view.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace tavelo::gtk
