#pragma once
#include <string>
#include <vector>

#include "shell/drop_inbox.hpp"
#include "shell/gtk/compat.hpp"
#include "shell/gtk/gobject.hpp"

namespace tavelo::gtk {

// Workaround: since the fix of CVE-2025-13947, WebKitGTK (2.50 here) gives
// the page no files for a drop, on every port but Apple's: the drop event
// arrives with `dataTransfer.files` empty and an empty text/uri-list. This
// watches the view's drops and reports the local paths of a drop from
// another program to the inbox, from which the injected bridge script hands
// them to the page's drop handler. Trigger: files dropped from a file
// manager. Can go when WebKitGTK hands dropped files to the page again.
//
// A drag that starts inside this program is never reported: the page itself
// can put any file:// address into such a drag (the hole that fix closed).
// Main loop only.
class DropFiles {
 public:
  DropFiles(WebKitWebView* view, shell::DropInbox& inbox);
  ~DropFiles();
  DropFiles(const DropFiles&) = delete;
  DropFiles& operator=(const DropFiles&) = delete;

 private:
  static void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                               guint, guint, gpointer self);
  static gboolean on_drop(GSignalInvocationHint*, guint n, const GValue* params, gpointer self);
  void remember(GdkDragContext* context);

  gpointer view_;  // weak: null once the view is gone
  shell::DropInbox& inbox_;
  SignalConnection data_conn_;
  guint drop_signal_ = 0;
  gulong drop_hook_ = 0;
  gpointer context_ = nullptr;  // weak: the drag whose URI list is below
  std::vector<std::string> uris_;
};

}  // namespace tavelo::gtk
