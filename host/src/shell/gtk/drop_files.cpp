#include "shell/gtk/drop_files.hpp"

#include <cstring>

#include "core/thread.hpp"
#include "shell/bridge.hpp"

namespace tavelo::gtk {

namespace {

// Local paths of the file: URIs in the list; every other address is left out.
std::vector<std::string> local_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(*u, &host, nullptr);
    if (path && (!host || std::strcmp(host, "localhost") == 0)) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  g_strfreev(uris);
  return paths;
}

// The hooks see every widget's drags: only this view's count.
bool is_view(const GValue* params, guint n, gpointer view) {
  return n >= 2 && view && g_value_get_object(&params[0]) == view;
}

}  // namespace

DropFiles::DropFiles(WebKitWebView* view) : view_(view) {
  TAVELO_ASSERT_MAIN_THREAD();
  g_object_add_weak_pointer(G_OBJECT(view), &view_);
  // WebKit passes a drag on to the page once the data of its targets is in,
  // from inside its own "drag-data-received" handler, and ends the emission
  // of "drag-drop" itself; emission hooks run before either handler, so the
  // script hears of the drag and the drop ahead of the page.
  data_signal_ = g_signal_lookup("drag-data-received", GTK_TYPE_WIDGET);
  data_hook_ = g_signal_add_emission_hook(data_signal_, 0, &DropFiles::on_data_received, this, nullptr);
  drop_signal_ = g_signal_lookup("drag-drop", GTK_TYPE_WIDGET);
  drop_hook_ = g_signal_add_emission_hook(drop_signal_, 0, &DropFiles::on_drop, this, nullptr);
  chooser_conn_ = SignalConnection(view, "run-file-chooser", G_CALLBACK(&DropFiles::on_file_chooser), this);
}

DropFiles::~DropFiles() {
  if (data_hook_) g_signal_remove_emission_hook(data_signal_, data_hook_);
  if (drop_hook_) g_signal_remove_emission_hook(drop_signal_, drop_hook_);
  remember(nullptr);
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), &view_);
}

void DropFiles::remember(GdkDragContext* context) {
  if (context_ == context) return;
  if (context_) g_object_remove_weak_pointer(G_OBJECT(context_), &context_);
  context_ = context;
  if (context_) g_object_add_weak_pointer(G_OBJECT(context_), &context_);
  paths_.clear();
}

void DropFiles::run(const std::string& script) {
  // Ordered with the drag events WebKit sends the page after this returns.
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

gboolean DropFiles::on_data_received(GSignalInvocationHint*, guint n, const GValue* params, gpointer self) {
  auto* d = static_cast<DropFiles*>(self);
  if (!is_view(params, n, d->view_) || n < 5) return TRUE;
  auto* context = static_cast<GdkDragContext*>(g_value_get_object(&params[1]));
  auto* data = static_cast<GtkSelectionData*>(g_value_get_boxed(&params[4]));
  if (!context || !data) return TRUE;
  d->remember(context);
  // A drag from inside this program (the page's own) carries no files.
  if (gtk_selection_data_get_target(data) == gdk_atom_intern_static_string("text/uri-list") &&
      !gtk_drag_get_source_widget(context))
    d->paths_ = local_paths(data);
  d->run(shell::drag_notice_script(d->inbox_.carries_files(d->paths_)));
  return TRUE;  // stay installed
}

gboolean DropFiles::on_drop(GSignalInvocationHint*, guint n, const GValue* params, gpointer self) {
  auto* d = static_cast<DropFiles*>(self);
  if (!is_view(params, n, d->view_)) return TRUE;
  auto* context = static_cast<GdkDragContext*>(g_value_get_object(&params[1]));
  std::vector<std::string> paths;
  if (context && context == d->context_) paths = std::move(d->paths_);
  d->remember(nullptr);
  std::size_t count = d->inbox_.offer(paths);
  d->run(shell::drop_notice_script(d->inbox_.chooser_type(), count));
  return TRUE;
}

gboolean DropFiles::on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self) {
  auto* d = static_cast<DropFiles*>(self);
  std::vector<std::string> types;
  if (const gchar* const* t = webkit_file_chooser_request_get_mime_types(request))
    for (; *t; ++t) types.emplace_back(*t);
  auto choice = d->inbox_.choose(types);
  switch (choice.kind) {
    case shell::DropInbox::Choice::NotOurs: return FALSE;  // the page's own chooser: the usual dialog
    case shell::DropInbox::Choice::Cancel: webkit_file_chooser_request_cancel(request); return TRUE;
    case shell::DropInbox::Choice::Select: break;
  }
  std::vector<const gchar*> files;
  for (const auto& p : choice.paths) files.push_back(p.c_str());
  files.push_back(nullptr);
  webkit_file_chooser_request_select_files(request, files.data());
  return TRUE;
}

}  // namespace tavelo::gtk
