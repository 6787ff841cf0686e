#include "shell/gtk/drop_files.hpp"

#include <cstring>

#include "core/thread.hpp"

namespace tavelo::gtk {

namespace {

// The MIME type the desktop gives a file name; "" when it can only guess.
std::string type_of(const char* path) {
  gchar* base = g_path_get_basename(path);
  gboolean uncertain = TRUE;
  gchar* ctype = g_content_type_guess(base, nullptr, 0, &uncertain);
  gchar* mime = ctype && !uncertain ? g_content_type_get_mime_type(ctype) : nullptr;
  std::string type = mime ? mime : "";
  g_free(mime);
  g_free(ctype);
  g_free(base);
  return type;
}

// Local paths of the file: URIs in the list; every other address is left out.
std::vector<shell::DroppedPath> local_paths(const std::vector<std::string>& uris) {
  std::vector<shell::DroppedPath> paths;
  for (const auto& uri : uris) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    if (path && (!host || std::strcmp(host, "localhost") == 0)) paths.push_back({path, type_of(path)});
    g_free(path);
    g_free(host);
  }
  return paths;
}

}  // namespace

DropFiles::DropFiles(WebKitWebView* view, shell::DropInbox& inbox) : view_(view), inbox_(inbox) {
  TAVELO_ASSERT_MAIN_THREAD();
  g_object_add_weak_pointer(G_OBJECT(view), &view_);
  // WebKit asks for each target of a drag when it enters the view, the URI
  // list among them; this runs after WebKit's own handler and only looks.
  data_conn_ = SignalConnection(view, "drag-data-received", G_CALLBACK(&DropFiles::on_data_received), this);
  // WebKit's "drag-drop" handler ends the emission, so a handler connected
  // after it never runs; an emission hook runs before every handler.
  drop_signal_ = g_signal_lookup("drag-drop", GTK_TYPE_WIDGET);
  drop_hook_ = g_signal_add_emission_hook(drop_signal_, 0, &DropFiles::on_drop, this, nullptr);
}

DropFiles::~DropFiles() {
  if (drop_hook_) g_signal_remove_emission_hook(drop_signal_, drop_hook_);
  remember(nullptr);
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), &view_);
}

void DropFiles::remember(GdkDragContext* context) {
  if (context_ == context) return;
  if (context_) g_object_remove_weak_pointer(G_OBJECT(context_), &context_);
  context_ = context;
  if (context_) g_object_add_weak_pointer(G_OBJECT(context_), &context_);
  uris_.clear();
}

void DropFiles::on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                 guint, guint, gpointer self) {
  auto* d = static_cast<DropFiles*>(self);
  if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) return;
  d->remember(context);
  d->uris_.clear();
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) d->uris_.emplace_back(*u);
    g_strfreev(uris);
  }
}

gboolean DropFiles::on_drop(GSignalInvocationHint*, guint n, const GValue* params, gpointer self) {
  auto* d = static_cast<DropFiles*>(self);
  // The hook sees every widget's drops: only this view's count.
  if (n < 2 || !d->view_ || g_value_get_object(&params[0]) != d->view_) return TRUE;
  auto* context = static_cast<GdkDragContext*>(g_value_get_object(&params[1]));
  std::vector<shell::DroppedPath> paths;
  // A drag from inside this program (the page's own) carries no files.
  if (context && context == d->context_ && !gtk_drag_get_source_widget(context)) paths = local_paths(d->uris_);
  d->remember(nullptr);
  // Reported before WebKit's handler passes the drop on to the page.
  d->inbox_.offer(paths);
  return TRUE;  // stay installed
}

}  // namespace tavelo::gtk
