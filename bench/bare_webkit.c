// The yardstick for the host: a bare WebKitGTK window that serves a folder
// at the same custom-scheme origin and answers bridge calls with nothing
// behind them (the body is read, the answer is the empty JSON text).
//
// usage: bare_webkit <front-end folder>
// Opens tavelo://localhost/boot.html in a 400x600 window, like the host.

#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* g_root;

static gboolean ends_with(const char* s, const char* suffix) {
  size_t n = strlen(s), m = strlen(suffix);
  return n >= m && strcmp(s + n - m, suffix) == 0;
}

static const char* content_type(const char* path, const guint8* data, gsize size) {
  static const guint8 png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (size >= sizeof png && memcmp(data, png, sizeof png) == 0) return "image/png";
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".json")) return "application/json";
  return "application/octet-stream";
}

static void finish(WebKitURISchemeRequest* request, GBytes* bytes, const char* type,
                   const char* allow_origin) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, (gint64)g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_content_type(response, type);
  if (allow_origin) {
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Access-Control-Allow-Origin", allow_origin);
    webkit_uri_scheme_response_set_http_headers(response, h);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

static void on_page(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  char* file = g_build_filename(g_root, path && *path ? path : "/index.html", NULL);
  gchar* contents = NULL;
  gsize size = 0;
  if (!g_file_get_contents(file, &contents, &size, NULL)) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
  } else {
    GBytes* bytes = g_bytes_new_take(contents, size);
    finish(request, bytes, content_type(file, (const guint8*)contents, size), NULL);
    g_bytes_unref(bytes);
  }
  g_free(file);
}

static void on_bridge(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (in) {
    GByteArray* body = g_byte_array_new();
    guint8 chunk[65536];
    gssize n;
    while ((n = g_input_stream_read(in, chunk, sizeof chunk, NULL, NULL)) > 0)
      g_byte_array_append(body, chunk, (guint)n);
    g_byte_array_unref(body);
    g_object_unref(in);
  }
  static const char answer[] = "\"\"";
  GBytes* bytes = g_bytes_new_static(answer, sizeof answer - 1);
  finish(request, bytes, "application/json", "tavelo://localhost");
  g_bytes_unref(bytes);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: %s <front-end folder>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  g_set_prgname("bare-webkit");
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const char* schemes[] = {"tavelo", "tavelo-ipc"};
  for (size_t i = 0; i < G_N_ELEMENTS(schemes); i++) {
    webkit_security_manager_register_uri_scheme_as_secure(security, schemes[i]);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, schemes[i]);
  }
  webkit_web_context_register_uri_scheme(context, "tavelo", on_page, NULL, NULL);
  webkit_web_context_register_uri_scheme(context, "tavelo-ipc", on_bridge, NULL, NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 600);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tavelo://localhost/boot.html");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
