// The GTK 3 + WebKitGTK backend of the shell: translates between the engine
// and the shell's own pieces (asset table, file scope, bridge). No rule of
// the host lives here.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/thread.hpp"
#include "os/known_folders.hpp"
#include "os/linux/session_bus.hpp"
#include "os/location.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/builder.hpp"
#include "shell/file_scope.hpp"
#include "shell/gtk/asset_protocol.hpp"
#include "shell/gtk/compat.hpp"
#include "shell/gtk/drop_files.hpp"
#include "shell/gtk/drop_navigation.hpp"
#include "glib/gobject.hpp"
#include "shell/gtk/location_gtk.hpp"
#include "shell/gtk/open_dialog.hpp"
#include "shell/gtk/request_body.hpp"
#include "shell/gtk/scheme_response.hpp"
#include "shell/gtk/tray_gtk.hpp"
#include "shell/gtk/web_features.hpp"
#include "shell/gtk/web_permissions.hpp"
#include "shell/gtk/web_view_build.hpp"
#include "shell/gtk/window_build.hpp"
#include "shell/gtk/window_gtk.hpp"
#include "shell/origins.hpp"

namespace tavelo::gtk {

namespace {

// Prints the message to stderr and ends the process at once, without unwinding; run uses it when
// the start window or the setup hook fails.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(101);
}

// The size the desktop draws application icons at; 32 when it has none.
int system_icon_size() {
  gint w = 0, h = 0;
  // The lookup may fail or give a zero width. Only the width is used, and decode_icon takes it for
  // both sides.
  if (!gtk_icon_size_lookup(GTK_ICON_SIZE_DND, &w, &h) || w <= 0) w = 32;
  return w;
}

std::optional<shell::Icon> decode_icon(std::span<const std::uint8_t> ico, int size) {
  auto image = shell::pick_ico_image(ico, size);
  // PNG-stored images decode as PNG; older DIB images go through the ICO
  // loader, which takes the whole file.
  bool png = image && image->bytes.size() > 8 && image->bytes[0] == 0x89;
  auto bytes = png ? image->bytes : ico;
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(
      png ? gdk_pixbuf_loader_new_with_type("png", nullptr) : gdk_pixbuf_loader_new_with_type("ico", nullptr));
  if (!loader) return std::nullopt;
  // Close runs even when write failed, so the loader is always finished. Either failure, or no
  // pixbuf, gives no icon.
  bool fed = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), nullptr);
  bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!fed || !closed || !pb) return std::nullopt;
  // A pixbuf already at size by size is reused with a fresh reference, so adopt owns one reference
  // in both branches, just as it does for the new pixbuf from scale_simple.
  auto scaled = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_get_width(pb) == size && gdk_pixbuf_get_height(pb) == size
          ? GDK_PIXBUF(g_object_ref(pb))
          : gdk_pixbuf_scale_simple(pb, size, size, GDK_INTERP_BILINEAR));
  // add_alpha yields four channels, so each row copied below is size*4 bytes: 128 bytes per row
  // for a 32-pixel icon.
  auto rgba = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(scaled.get(), FALSE, 0, 0, 0));
  if (!rgba) return std::nullopt;
  shell::Icon icon{size, size, std::vector<std::uint8_t>(std::size_t(size) * size * 4)};
  const guchar* px = gdk_pixbuf_read_pixels(rgba.get());
  int stride = gdk_pixbuf_get_rowstride(rgba.get());
  // Rows are copied one at a time because the rowstride may be padded beyond width*4; the copy is
  // packed tightly.
  for (int y = 0; y < size; ++y)
    std::copy_n(px + std::size_t(y) * stride, std::size_t(size) * 4, icon.rgba.begin() + std::size_t(y) * size * 4);
  return icon;
}

void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const char* type,
                       int status, const char* allow_origin) {
  // The memory stream takes its own reference to bytes, so callers unref theirs once this returns.
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  finish_with_stream(request, stream.get(), static_cast<gint64>(g_bytes_get_size(bytes)), type, status,
                     allow_origin);
}

}  // namespace

class GtkApp final : public shell::App {
 public:
  GtkApp(const shell::Context& ctx, shell::AppParts parts)
      : ctx_(ctx), parts_(parts), bridge_(*this, shell::make_call_key(), parts.command_handler, parts.body_streaming) {
    icon_ = decode_icon(ctx_.window_icon_ico, system_icon_size());
    if (auto docs = os::documents_dir())
      scope_.allow_documents_folders(*ctx_.config, *docs);
    setup_web_context();
    tray_ = make_gtk_tray(*this);
  }

  const config::Config& config() const override { return *ctx_.config; }
  shell::FileScope& file_scope() override { return scope_; }
  // Null when the embedded icon could not be decoded.
  const shell::Icon* default_window_icon() const override { return icon_ ? &*icon_ : nullptr; }
  shell::Tray* tray() override { return tray_.get(); }

  shell::Window* get_window(std::string_view label) override {
    // Returns the first window with that label, or null when there is none.
    for (auto& w : windows_)
      if (w->label() == label) return w.get();
    return nullptr;
  }

  void open_dialog(const shell::OpenDialogOptions& options,
                   std::function<void(std::vector<std::string>)> done) override {
    // The parent comes from a function rather than a fixed pointer: the first window, or null when
    // none is open.
    show_open_dialog([this] { return windows_.empty() ? nullptr : windows_.front()->gtk_window(); }, options,
                     std::move(done));
  }

  // Heap-allocates the task and runs it once on the main loop. The destroy notify frees it after
  // the source is removed.
  void post(std::function<void()> task) override {
    // Idle sources of one priority run in the order they were added.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          // No exception may cross into GLib's C frames, so it is logged and the task is dropped.
          try {
            (*static_cast<std::function<void()>*>(data))();
          } catch (const std::exception& e) {
            std::fprintf(stderr, "a task on the main loop failed: %s\n", e.what());
          }
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // Records the code and gives the callback a default Event. It then quits gtk_main, so that run
  // can tear down and pass the code to std::exit.
  void exit(int code) override {
    TAVELO_ASSERT_MAIN_THREAD();
    exit_code_ = code;
    if (callback_) callback_(*this, shell::Event{});
    gtk_main_quit();
  }

  // Never returns. It keeps the callback, opens the start window when configured, runs the setup
  // hook, then enters the main loop; a failure in either step ends the process through fatal.
  [[noreturn]] void run(shell::EventCallback callback) override {
    TAVELO_ASSERT_MAIN_THREAD();
    callback_ = callback;
    const auto& w = ctx_.config->window;
    if (w.create_at_start) {
      auto r = create_window(w);
      if (!r) fatal("failed to create window " + std::string(w.label) + ": " + r.error());
    }
    if (parts_.setup_hook) {
      auto r = parts_.setup_hook(*this);
      if (!r) fatal("failed to set up app: " + r.error());
    }
    gtk_main();
    tray_.reset();  // off the desktop and the bus before the process goes
    states_.clear();  // the store's thread finishes its writes and ends
    // std::exit does not unwind the stack, so whatever must finish first is reset above by hand.
    std::exit(exit_code_);
  }

 private:
  void setup_web_context() {
    // The three scheme handlers get this as user data, which is how the static functions below
    // reach the app.
    web_context_ = build_web_context(
        ctx_.config->window, app_data_dir(),
        {&GtkApp::on_local_request, &GtkApp::on_asset_request, &GtkApp::on_bridge_request, this});
    location_ = std::make_unique<GtkLocation>(
        web_context_.get(), os::make_location_service(std::string(ctx_.config->identity.identifier)));
    // The page script carries the bridge's call key, which handle_bridge then requires in each
    // request's headers.
    content_ = build_content_manager(ctx_.config->page, shell::bridge_script(bridge_.call_key()));
  }

  Result<void> create_window(const config::WindowSettings& s) {
    WebKitWebView* view = build_web_view(s, ctx_.config->page, web_context_.get(), content_.get());
    enable_page_features(webkit_web_view_get_settings(view), parts_.mock_capture_devices);
    // Without a page drop handler, drops are kept from navigating the view away. Only the
    // permissions window also takes dropped files through DropFiles.
    if (!s.drag_drop_handler) keep_drops_from_navigating(view);
    if (!s.drag_drop_handler && s.label == config().permissions.window)
      drop_files_ = std::make_unique<DropFiles>(view);
    auto built = build_window(s, GTK_WIDGET(view), icon_ ? &*icon_ : nullptr);
    GtkWindow* window = built.window;
    // Web permission prompts are wired only for the window named in the permissions config.
    if (s.label == config().permissions.window)
      permissions_ = std::make_unique<WebPermissions>(config(), web_context_.get(), window, view);

    auto shell_window = std::make_unique<GtkShellWindow>(std::string(s.label), window, view);
    shell_window->set_client_shadow(built.client_shadow);
    if (s.always_on_top) shell_window->set_always_on_top(true);
    if (s.always_on_bottom) shell_window->set_always_on_bottom(true);
    windows_.push_back(std::move(shell_window));
    destroy_conn_ = SignalConnection(window, "destroy", G_CALLBACK(&GtkApp::on_window_destroy), this);

    // The start page is on the embedded origin: page "index.html" gives kLocalOrigin followed by
    // "/index.html".
    std::string uri = std::string(shell::kLocalOrigin) + "/" + std::string(s.page);
    webkit_web_view_load_uri(view, uri.c_str());
    if (s.visible) {
      gtk_widget_show_all(GTK_WIDGET(window));
      if (s.focus) gtk_window_present(window);
    }
    return {};
  }

  static void on_window_destroy(GtkWidget* widget, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    auto& ws = app->windows_;
    // Erasing invalidates the iterator, hence the break after the first match.
    for (auto it = ws.begin(); it != ws.end(); ++it)
      if (GTK_WIDGET((*it)->gtk_window()) == widget) {
        ws.erase(it);
        break;
      }
    // The one window is gone: nothing holds the exit back.
    if (ws.empty()) app->exit(0);
  }

  static void on_local_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    // Called from C, so no exception may leave. Any exception becomes a generic internal error,
    // and a missing asset gets NOT_FOUND.
    try {
      const char* uri = webkit_uri_scheme_request_get_uri(request);
      auto asset = shell::serve_asset(*app->ctx_.assets, shell::uri_path_and_query(uri ? uri : ""));
      if (!asset) return finish_error(request, G_IO_ERROR_NOT_FOUND, "not found");
      // The asset bytes move into a heap vector that the GBytes frees, so the engine reads them
      // without another copy.
      auto* owned = new std::vector<std::uint8_t>(std::move(asset->bytes));
      GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                 [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                                 owned);
      std::string type(asset->content_type);
      finish_with_bytes(request, bytes, type.c_str(), 200, nullptr);
      g_bytes_unref(bytes);
    } catch (const std::exception&) {
      finish_error(request, G_IO_ERROR_FAILED, "internal error");
    }
  }

  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
    try {
      serve_local_file(request, static_cast<GtkApp*>(self)->scope_);
    } catch (const std::exception&) {
      finish_error(request, G_IO_ERROR_FAILED, "internal error");
    }
  }

  static void on_bridge_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    try {
      app->handle_bridge(request);
    } catch (const std::exception&) {
      finish_error(request, G_IO_ERROR_FAILED, "internal error");
    }
  }

  // Turns an engine request into a BridgeRequest and hands it to the bridge, which answers through
  // the callback or not at all.
  void handle_bridge(WebKitURISchemeRequest* request) {
    TAVELO_ASSERT_MAIN_THREAD();
    shell::BridgeRequest req;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    req.method = method ? method : "";
    req.uri = uri ? uri : "";
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      SoupMessageHeadersIter it;
      soup_message_headers_iter_init(&it, h);
      const char *name, *value;
      while (soup_message_headers_iter_next(&it, &name, &value)) req.headers.add(name, value);
    }
    // A keyless call is dropped before its body costs anything.
    if (!bridge_.has_call_key(req.headers)) return drop(request);
    req.body = request_body(request);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    // The label stays empty when the view belongs to no known window.
    for (auto& w : windows_)
      if (w->web_view() == view) req.window_label = w->label();
    const char* view_uri = view ? webkit_web_view_get_uri(view) : nullptr;
    req.view_uri = view_uri ? view_uri : "";

    // The extra reference keeps the request alive until answer finishes it, which may be after
    // this function returns.
    auto held = GObjectPtr<WebKitURISchemeRequest>::ref(request);
    // The answer must be readable by whoever asked, a refused caller too, so
    // that it learns why; only admitted callers ever get more than a refusal.
    const std::string* from = req.headers.find("origin");
    // Without an Origin header, the local origin is the one allowed to read the answer.
    std::string origin = from ? *from : std::string(shell::kLocalOrigin);
    // The reference sits in a shared_ptr, so every copy of the lambda shares one reference.
    auto answer = [held = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(std::move(held)),
                   origin](shell::BridgeReply reply) {
      auto* owned = new std::string(std::move(reply.json));
      GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                 [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
      std::string type(reply.content_type);
      // A settled-ok reply maps to 200 and a rejection to 400. The caller's origin is named as
      // allowed either way.
      finish_with_bytes(held->get(), bytes, type.c_str(), reply.ok ? 200 : 400, origin.c_str());
      g_bytes_unref(bytes);
    };
    // A call the bridge does not take is left unanswered rather than failed.
    if (!bridge_.handle(std::move(req), answer)) drop(request);
  }

  // Never answered. A few are held so the engine does not finish them on our
  // behalf; the oldest are let go once more pile up.
  void drop(WebKitURISchemeRequest* request) {
    // Each new request is held by reference; past eight the oldest is released, so at most eight
    // are held.
    dropped_.push_back(GObjectPtr<WebKitURISchemeRequest>::ref(request));
    if (dropped_.size() > 8) dropped_.erase(dropped_.begin());
  }

  shell::Context ctx_;
  shell::AppParts parts_;
  shell::Bridge bridge_;
  shell::FileScope scope_;
  std::optional<shell::Icon> icon_;
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitUserContentManager> content_;
  // Kept in creation order; the first one is the dialog parent.
  std::vector<std::unique_ptr<GtkShellWindow>> windows_;
  std::unique_ptr<DropFiles> drop_files_;
  std::unique_ptr<WebPermissions> permissions_;
  std::unique_ptr<GtkLocation> location_;
  std::vector<GObjectPtr<WebKitURISchemeRequest>> dropped_;
  SignalConnection destroy_conn_;
  std::unique_ptr<shell::Tray> tray_;
  shell::EventCallback callback_ = nullptr;
  // Set by exit and passed to std::exit by run once the loop ends.
  int exit_code_ = 0;
};

}  // namespace tavelo::gtk

namespace tavelo::shell {

// Prepares the process and opens the display, then makes the GtkApp. A display that won't open is
// the one failure returned here.
Result<std::unique_ptr<App>> create_backend_app(const Context& context, AppParts parts) {
  TAVELO_ASSERT_MAIN_THREAD();
  // The program identity (WM_CLASS, notification sender) before GTK starts.
  std::string id(context.config->identity.identifier);
  g_set_prgname(id.c_str());
  g_set_application_name(std::string(context.config->identity.product_name).c_str());
  // The window, the shortcut grabs and the key events are X11's; on a
  // Wayland desktop the program runs through XWayland.
  gdk_set_allowed_backends("x11");
  os::refuse_bus_autolaunch();
  if (!gtk_init_check(nullptr, nullptr)) {
    // The message names the display GDK was given, else $DISPLAY, else nothing.
    const char* display = gdk_get_display_arg_name();
    if (!display) display = std::getenv("DISPLAY");
    return fail(std::string("cannot open display: ") + (display ? display : ""));
  }
  return std::unique_ptr<App>(std::make_unique<gtk::GtkApp>(context, parts));
}

}  // namespace tavelo::shell
