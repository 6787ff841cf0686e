/*
 * Declares a prompt surface that also hooks the view's permission request and query signals and
 * the context's notification-init signal. Each static handler receives the object itself as its
 * user-data pointer, and each connection is held in its own SignalConnection member.
 */
#pragma once
// Puts the engine's permission requests and permission queries to the
// shell's broker, and shows its prompts as a dialog modal to the window.

#include <memory>

#include "config/app_config.hpp"
#include "shell/gtk/compat.hpp"
#include "glib/gobject.hpp"
#include "shell/permissions.hpp"

namespace tavelo::gtk {

class WebPermissions final : public shell::PromptSurface {
 public:
  WebPermissions(const config::Config& config, WebKitWebContext* context, GtkWindow* window, WebKitWebView* view);
  ~WebPermissions() override;

  bool can_prompt() const override;
  void prompt(const shell::PromptText& text, std::function<void(bool)> done) override;

 private:
  // Static so it can serve as a GLib signal callback; `self` carries the WebPermissions instance.
  static gboolean on_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static gboolean on_query(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer self);
  static gboolean on_init_notifications(WebKitWebContext*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  void share_notification_answer();

  WebKitWebContext* context_;
  GtkWindow* window_;
  WebKitWebView* view_;
  shell::PermissionBroker broker_;
  GtkWidget* dialog_ = nullptr;
  SignalConnection request_conn_, query_conn_, init_conn_, map_conn_, state_conn_, destroy_conn_;
};

}  // namespace tavelo::gtk
