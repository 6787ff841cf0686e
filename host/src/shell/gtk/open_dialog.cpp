/*
 * Shows a native GTK open dialog for a page's request. A non-empty default path is first asked for
 * its type off the main loop, so the dialog can start inside a folder or select a file; an empty
 * or missing path shows it at once. One heap Request carries the parent getter, options and
 * callback: it is released to the GIO callback, then to the dialog's response handler, which takes
 * it back, frees the chooser and calls done exactly once with the picked paths.
 */
#include "shell/gtk/open_dialog.hpp"

#include <memory>

#include "core/thread.hpp"
#include "glib/gobject.hpp"

namespace tavelo::gtk {

namespace {

struct Request {
  std::function<GtkWindow*()> parent;
  shell::OpenDialogOptions options;
  std::function<void(std::vector<std::string>)> done;
  // Stays Nowhere when no path is given or its type could not be read.
  enum { Nowhere, Folder, File } start = Nowhere;  // what the default path names
};

// GTK 3's patterns are case-sensitive; "*.[pP][nN][gG]" finds PHOTO.PNG too.
std::string any_case_pattern(const std::string& extension) {
  // A lone "*" stays "*" rather than "*.*", so files without an extension match too.
  if (extension == "*") return "*";
  std::string p = "*.";
  for (unsigned char c : extension) {
    if (g_ascii_isalpha(c)) {
      p += '[';
      p += char(g_ascii_tolower(c));
      p += char(g_ascii_toupper(c));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      p += '[';
      p += char(c);
      p += ']';
    } else {
      p += char(c);
    }
  }
  return p;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the Request that show released, so it is freed after done returns.
  std::unique_ptr<Request> req(static_cast<Request*>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* n = names; n; n = n->next) {
      paths.emplace_back(static_cast<char*>(n->data));
      // Each name is copied into the vector and then freed, along with the list.
      g_free(n->data);
    }
    g_slist_free(names);
  }
  // Drops the reference gtk_file_chooser_native_new returned, before done runs.
  g_object_unref(dialog);
  req->done(std::move(paths));
}

void show(std::unique_ptr<Request> req) {
  TAVELO_ASSERT_MAIN_THREAD();
  const auto& o = req->options;
  // parent() is called only now, so after the type query the window current at show time is used;
  // a null title leaves the toolkit's default.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      o.title ? o.title->c_str() : nullptr, req->parent ? req->parent() : nullptr,
      o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(fc, o.multiple);
  // Local only, so every result is a plain file-system path.
  gtk_file_chooser_set_local_only(fc, TRUE);
  for (const auto& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser takes it
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);
  }
  // A default path that names nothing leaves the dialog where it opens.
  if (req->start == Request::Folder) gtk_file_chooser_set_current_folder(fc, o.default_path->c_str());
  // Folder and File are set only after a successful query of a non-empty default_path, so the
  // dereference has a value.
  if (req->start == Request::File) gtk_file_chooser_set_filename(fc, o.default_path->c_str());
  // Ownership of the Request passes to on_response.
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), req.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void show_open_dialog(std::function<GtkWindow*()> parent, const shell::OpenDialogOptions& options,
                      std::function<void(std::vector<std::string>)> done) {
  TAVELO_ASSERT_MAIN_THREAD();
  // start defaults to Nowhere.
  auto req = std::make_unique<Request>(Request{std::move(parent), options, std::move(done)});
  const auto& path = options.default_path;
  if (!path || path->empty()) return show(std::move(req));
  // Whether the starting point is a folder or a file in one: asked off the
  // main loop, since the page's path may be anywhere (a slow mount too).
  auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path->c_str()));
  g_file_query_info_async(
      file.get(), G_FILE_ATTRIBUTE_STANDARD_TYPE, G_FILE_QUERY_INFO_NONE, G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Request> req(static_cast<Request*>(data));
        // A path that does not exist or cannot be read gives no info, leaving start at Nowhere so
        // the dialog opens where it would anyway.
        GFileInfo* info = g_file_query_info_finish(G_FILE(source), result, nullptr);
        if (info) {
          req->start = g_file_info_get_file_type(info) == G_FILE_TYPE_DIRECTORY ? Request::Folder : Request::File;
          g_object_unref(info);
        }
        show(std::move(req));
      },
      req.release());
}

}  // namespace tavelo::gtk
