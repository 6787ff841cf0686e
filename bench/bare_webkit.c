// The yardstick for the host: a bare WebKitGTK window that serves a folder
// at the same custom-scheme origin and answers bridge calls with nothing
// behind them: the body is read whole, into a buffer sized up front as the
// host does, and the answer is the empty JSON text. Three calls save a file
// the way the host's fs_open / fs_write / fs_close do, with nothing checked:
// fs_open creates a file in the working folder, fs_write writes each piece
// of the body into it as it reads it (pieces of the host's size), fs_close
// closes and deletes it.
//
// usage: bare_webkit <front-end folder>
// Opens tavelo://localhost/boot.html in a 400x600 window, like the host.

#include <gtk/gtk.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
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

// Keep in step with kBodyPiece in host/src/shell/body.hpp.
#define PIECE (256 * 1024)
#define MAX_FILES 64

static int g_fds[MAX_FILES + 1];
static char* g_paths[MAX_FILES + 1];
static int g_next_id;

static void answer(WebKitURISchemeRequest* request, const char* json) {
  GBytes* bytes = g_bytes_new(json, strlen(json));
  finish(request, bytes, "application/json", "tavelo://localhost");
  g_bytes_unref(bytes);
}

static int header_id(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  const char* v = h ? soup_message_headers_get_one(h, "x-id") : NULL;
  int id = v ? atoi(v) : 0;
  return id > 0 && id <= MAX_FILES && g_fds[id] > 0 ? id : 0;
}

static void fs_open(WebKitURISchemeRequest* request) {
  int id = ++g_next_id;
  if (id > MAX_FILES) return answer(request, "\"no id left\"");
  g_paths[id] = g_strdup_printf("bare-save-%d.bin", id);
  g_fds[id] = open(g_paths[id], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  char* json = g_strdup_printf("[%d, \"%s\"]", id, g_paths[id]);
  answer(request, json);
  g_free(json);
}

static void fs_write(WebKitURISchemeRequest* request, GInputStream* in) {
  int id = header_id(request);
  if (!id) return answer(request, "\"no id\"");
  guint8* piece = g_malloc(PIECE);
  gssize n;
  while (in && (n = g_input_stream_read(in, piece, PIECE, NULL, NULL)) > 0)
    for (gssize at = 0; at < n;) {
      ssize_t w = write(g_fds[id], piece + at, (size_t)(n - at));
      if (w <= 0) break;
      at += w;
    }
  g_free(piece);
  answer(request, "null");
}

static void fs_close(WebKitURISchemeRequest* request) {
  // Closes every open file: the page saves one file at a time.
  for (int id = 1; id <= MAX_FILES; id++)
    if (g_fds[id] > 0) {
      close(g_fds[id]);
      unlink(g_paths[id]);
      g_free(g_paths[id]);
      g_fds[id] = 0;
    }
  answer(request, "null");
}

// The whole body in one buffer sized up front, as the host reads it.
static void read_whole(GInputStream* in) {
  gsize size = PIECE;
  if (G_IS_SEEKABLE(in) && g_seekable_seek(G_SEEKABLE(in), 0, G_SEEK_END, NULL, NULL)) {
    size = (gsize)g_seekable_tell(G_SEEKABLE(in)) + 1;
    g_seekable_seek(G_SEEKABLE(in), 0, G_SEEK_SET, NULL, NULL);
  }
  guint8* body = g_malloc(size);
  gsize filled = 0;
  gssize n;
  for (;;) {
    if (filled == size) body = g_realloc(body, size *= 2);
    if ((n = g_input_stream_read(in, body + filled, size - filled, NULL, NULL)) <= 0) break;
    filled += (gsize)n;
  }
  g_free(body);
}

static void on_bridge(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (path && strcmp(path, "/cmd/fs_write") == 0) {
    fs_write(request, in);
  } else {
    if (in) read_whole(in);
    if (path && strcmp(path, "/cmd/fs_open") == 0) fs_open(request);
    else if (path && strcmp(path, "/cmd/fs_close") == 0) fs_close(request);
    else answer(request, "\"\"");
  }
  if (in) g_object_unref(in);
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
