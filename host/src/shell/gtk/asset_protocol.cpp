#include "shell/gtk/asset_protocol.hpp"

#include <gio/gunixinputstream.h>

#include <optional>
#include <string>

#include "core/thread.hpp"
#include "shell/assets.hpp"
#include "glib/gobject.hpp"
#include "shell/gtk/scheme_response.hpp"
#include "shell/origins.hpp"

namespace tavelo::gtk {

namespace {

struct Job {
  GObjectPtr<WebKitURISchemeRequest> request;
  const shell::FileScope* scope;
  std::string path;
  // Filled in by the worker.
  std::optional<shell::FileScope::Opened> file;
  std::string mime;
};

// Worker thread: the open may wait on a slow or hung disk.
void open_in_worker(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<Job*>(data);
  try {
    job->file = job->scope->open(job->path);
    if (job->file) {
      // By name only: reading the start of the file here would be a second
      // read of something the page can make slow.
      gboolean uncertain = FALSE;
      gchar* ctype = g_content_type_guess(job->file->real_path.c_str(), nullptr, 0, &uncertain);
      gchar* mime = ctype ? g_content_type_get_mime_type(ctype) : nullptr;
      job->mime = mime ? mime : "application/octet-stream";
      g_free(mime);
      g_free(ctype);
    }
  } catch (const std::exception&) {
    job->file.reset();
  }
  g_task_return_boolean(task, TRUE);
}

// Main loop: the checked descriptor becomes the body. Reads of a stream over
// a regular file run in GIO's worker threads, never on the main loop.
void on_opened(GObject*, GAsyncResult* result, gpointer) {
  auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
  // The worker may drop the task last: the request is let go here, on the
  // main loop, where the engine's objects live.
  auto held = std::move(job->request);
  WebKitURISchemeRequest* request = held.get();
  if (!job->file) return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
  gint64 size = static_cast<gint64>(job->file->size);
  auto stream = GObjectPtr<GInputStream>::adopt(g_unix_input_stream_new(job->file->fd.release(), TRUE));
  std::string origin(shell::kLocalOrigin);
  finish_with_stream(request, stream.get(), size, job->mime.c_str(), 200, origin.c_str());
}

}  // namespace

void serve_local_file(WebKitURISchemeRequest* request, const shell::FileScope& scope) {
  TAVELO_ASSERT_MAIN_THREAD();
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* view_uri = view ? webkit_web_view_get_uri(view) : nullptr;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = shell::may_load_local_files(view_uri ? view_uri : "")
                  ? shell::path_from_asset_url_path(shell::uri_path_and_query(uri ? uri : ""))
                  : std::nullopt;
  if (!path) return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
  auto* job = new Job{GObjectPtr<WebKitURISchemeRequest>::ref(request), &scope, std::move(*path), {}, {}};
  GTask* task = g_task_new(nullptr, nullptr, &on_opened, nullptr);
  g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<Job*>(p); });
  g_task_run_in_thread(task, &open_in_worker);
  g_object_unref(task);
}

}  // namespace tavelo::gtk
