/*
 * Connects one web view, its web context and its top-level window to a permission broker. The
 * engine's permission requests and state queries are turned into the host's Capabilities and
 * answered through the broker, which replies through a callback. The window's map, de-iconify and
 * destroy signals tell the broker when a question can be shown and when everything pending must be
 * refused. prompt shows a modal question dialog whose callback runs exactly once. Notification
 * answers for the local origin are pushed into the web context whenever the context asks and after
 * each notification decision.
 */
#include "shell/gtk/web_permissions.hpp"

#include <string>
#include <string_view>

#include "core/thread.hpp"
#include "shell/origins.hpp"

namespace tavelo::gtk {

namespace {

using shell::Capabilities;
using shell::Capability;

// What the engine's request asks for; nothing when it is a kind the host
// has no rule for.
Capabilities wanted_by(WebKitPermissionRequest* r) {
  // Screen sharing, a display device request, returns nothing and so takes the no-rule path in
  // on_request. A request for both audio and video yields Microphone | Camera, so one decision
  // covers both.
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(r)) {
    auto* m = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(r);
    if (webkit_user_media_permission_is_for_display_device(m)) return {};
    Capabilities c;
    if (webkit_user_media_permission_is_for_audio_device(m)) c = c | Capability::Microphone;
    if (webkit_user_media_permission_is_for_video_device(m)) c = c | Capability::Camera;
    return c;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(r)) return Capability::Location;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(r)) return Capability::Notifications;
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(r)) return Capability::DeviceInfo;
  if (compat::is_clipboard_request(r)) return Capability::ClipboardRead;
  return {};
}

// Any other query name, such as "clipboard-read", yields nothing, and on_query then leaves the
// query to the engine.
Capabilities wanted_by_query(std::string_view name) {
  if (name == "camera") return Capability::Camera;
  if (name == "microphone") return Capability::Microphone;
  if (name == "geolocation") return Capability::Location;
  if (name == "notifications") return Capability::Notifications;
  return {};
}

// A view with no URI yet gives "", so the origin checks still get a string.
std::string view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

}  // namespace

// Every connection passes `this` as its data. The broker is built with *this and with copies of
// the window title and the product name.
WebPermissions::WebPermissions(const config::Config& config, WebKitWebContext* context, GtkWindow* window,
                               WebKitWebView* view)
    : context_(context),
      window_(window),
      view_(view),
      broker_(*this, std::string(config.window.title), std::string(config.identity.product_name)) {
  request_conn_ = SignalConnection(view, "permission-request", G_CALLBACK(&WebPermissions::on_request), this);
  query_conn_ = SignalConnection(view, "query-permission-state", G_CALLBACK(&WebPermissions::on_query), this);
  init_conn_ = SignalConnection(context, "initialize-notification-permissions",
                                G_CALLBACK(&WebPermissions::on_init_notifications), this);
  map_conn_ = SignalConnection(window, "map-event", G_CALLBACK(&WebPermissions::on_map), this);
  state_conn_ = SignalConnection(window, "window-state-event", G_CALLBACK(&WebPermissions::on_state), this);
  destroy_conn_ = SignalConnection(window, "destroy", G_CALLBACK(&WebPermissions::on_destroy), this);
}

// Destroying the dialog emits its "destroy" signal, whose handler in prompt clears dialog_ and
// calls the pending callback with false.
WebPermissions::~WebPermissions() {
  if (dialog_) gtk_widget_destroy(dialog_);  // answers its request: blocked
}

// A question is shown only when the window is mapped, has a GdkWindow and is not iconified. When
// that changes, on_map and on_state call surface_ready.
bool WebPermissions::can_prompt() const {
  GtkWidget* w = GTK_WIDGET(window_);
  if (!gtk_widget_get_mapped(w)) return false;
  GdkWindow* gdk = gtk_widget_get_window(w);
  return gdk && !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

void WebPermissions::prompt(const shell::PromptText& text, std::function<void(bool)> done) {
  TAVELO_ASSERT_MAIN_THREAD();
  GtkWidget* dialog = gtk_message_dialog_new(window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.question.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.secondary.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(window_));
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), text.block.c_str(), GTK_RESPONSE_REJECT, text.allow.c_str(),
                         GTK_RESPONSE_ACCEPT, nullptr);
  // Enter and Escape both keep the door shut; allowing takes a choice.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  // The window stays on top of others; the question must be above it.
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);

  // Answered once: by a button, by closing, or by being destroyed with the
  // window.
  struct Pending {
    std::function<void(bool)> done;
    WebPermissions* owner;
  };
  // Pending lives on the heap because both handlers share it. "response" runs first and destroys
  // the dialog; "destroy" always comes last and frees Pending, so the response handler never sees
  // it freed.
  auto* pending = new Pending{std::move(done), this};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     // std::exchange empties done before calling it. An Allow click calls
                     // done(true) once, and the destroy that follows finds nothing left to answer.
                     if (auto done = std::exchange(p->done, nullptr)) done(response == GTK_RESPONSE_ACCEPT);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* d, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     // dialog_ is cleared only while it still points at this dialog, because a
                     // later prompt may have replaced it and that newer dialog must stay tracked.
                     if (p->owner->dialog_ == d) p->owner->dialog_ = nullptr;
                     auto done = std::exchange(p->done, nullptr);
                     delete p;
                     // done was moved out before the delete, so the callback runs without touching
                     // the freed Pending.
                     if (done) done(false);
                   }),
                   pending);
  dialog_ = dialog;
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

gboolean WebPermissions::on_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
  auto* me = static_cast<WebPermissions*>(self);
  std::string origin = view_uri(view);
  Capabilities wanted = wanted_by(request);
  if (wanted.empty()) {
    // Kinds without a rule of ours keep the engine's own answer at home;
    // elsewhere nothing is granted.
    if (shell::is_local_origin(origin)) return FALSE;
    webkit_permission_request_deny(request);
    return TRUE;
  }
  // The request is reffed into a shared_ptr, and the lambda keeps a copy, so the request stays
  // alive until the broker answers, possibly much later from a dialog.
  auto held = std::make_shared<GObjectPtr<WebKitPermissionRequest>>(GObjectPtr<WebKitPermissionRequest>::ref(request));
  bool notifications = WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request);
  me->broker_.request(origin, wanted, [me, held, notifications](bool allowed) {
    if (allowed)
      webkit_permission_request_allow(held->get());
    else
      webkit_permission_request_deny(held->get());
    // Each notification decision also pushes the local origin's current state to the web context.
    if (notifications) me->share_notification_answer();
  });
  return TRUE;
}

// Names without a rule return FALSE and keep the engine's answer. The broker's state maps three
// ways: Granted, Denied, and anything else becomes PROMPT.
gboolean WebPermissions::on_query(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer self) {
  auto* me = static_cast<WebPermissions*>(self);
  Capabilities wanted = wanted_by_query(webkit_permission_state_query_get_name(query));
  if (wanted.empty()) return FALSE;
  WebKitSecurityOrigin* so = webkit_permission_state_query_get_security_origin(query);
  gchar* origin = so ? webkit_security_origin_to_string(so) : nullptr;
  auto state = me->broker_.state(origin ? origin : "", wanted);
  // g_free accepts null, so the case with no security origin needs no branch.
  g_free(origin);
  webkit_permission_state_query_finish(query, state == shell::PermissionState::Granted  ? WEBKIT_PERMISSION_STATE_GRANTED
                                              : state == shell::PermissionState::Denied ? WEBKIT_PERMISSION_STATE_DENIED
                                                                                        : WEBKIT_PERMISSION_STATE_PROMPT);
  return TRUE;
}

// The page reads Notification.permission without asking; after a reload it
// must still see the answer given earlier in the run.
void WebPermissions::share_notification_answer() {
  // Only the local origin is shared. Prompt means no answer has been given yet, so nothing is
  // initialized.
  auto state = broker_.state(shell::kLocalOrigin, Capability::Notifications);
  if (state == shell::PermissionState::Prompt) return;
  // kLocalOrigin followed by "/" gives a URI from which the security origin is made.
  std::string uri = std::string(shell::kLocalOrigin) + "/";
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri.c_str());
  GList* list = g_list_append(nullptr, origin);
  bool granted = state == shell::PermissionState::Granted;
  // The same one-element list goes to the allowed side when granted and to the disallowed side
  // otherwise; the other side gets null.
  webkit_web_context_initialize_notification_permissions(context_, granted ? list : nullptr, granted ? nullptr : list);
  // g_list_free frees only the list cells; the origin is unreffed on its own afterwards.
  g_list_free(list);
  webkit_security_origin_unref(origin);
}

gboolean WebPermissions::on_init_notifications(WebKitWebContext*, gpointer self) {
  static_cast<WebPermissions*>(self)->share_notification_answer();
  return TRUE;
}

// Returning FALSE lets the window's other map handlers run.
gboolean WebPermissions::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WebPermissions*>(self)->broker_.surface_ready();
  return FALSE;
}

gboolean WebPermissions::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  // Only a change that clears the iconified bit counts. Maximizing changes a different bit and is
  // ignored; iconifying sets the bit and is ignored too.
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) && !(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED))
    static_cast<WebPermissions*>(self)->broker_.surface_ready();
  return FALSE;
}

// When the window goes, the broker refuses every request it still holds.
void WebPermissions::on_destroy(GtkWidget*, gpointer self) { static_cast<WebPermissions*>(self)->broker_.refuse_all(); }

}  // namespace tavelo::gtk
