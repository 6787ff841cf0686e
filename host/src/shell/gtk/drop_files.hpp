#pragma once
#include <string>
#include <vector>

#include "shell/drop_inbox.hpp"
#include "shell/gtk/compat.hpp"
#include "glib/gobject.hpp"

namespace tavelo::gtk {

// Workaround: since the fix of CVE-2025-13947, WebKitGTK (2.50 here) gives
// the page no files for a drop, on every port but Apple's (file access of
// a drop's data is off at build time; no setting or signal turns it back
// on): the drop event arrives with `dataTransfer.files` empty and an empty
// text/uri-list, and "Files" is never among the drag's types. Files picked
// in the engine's own file chooser still reach the page, backed by their
// paths. So this tells the injected bridge script, before the engine passes
// each drag event on, whether the drag carries files and, on a drop, has
// the script open a chooser (a script run by the host counts as the user's
// gesture), which this answers with the dropped paths. Trigger: files
// dropped from a file manager. Can go when WebKitGTK hands dropped files
// to the page again.
//
// A drag that starts inside this program is never reported: the page itself
// can put any file:// address into such a drag (the hole that fix closed).
// Main loop only.
class DropFiles {
 public:
  explicit DropFiles(WebKitWebView* view);
  ~DropFiles();
  DropFiles(const DropFiles&) = delete;
  DropFiles& operator=(const DropFiles&) = delete;

 private:
  static gboolean on_data_received(GSignalInvocationHint*, guint n, const GValue* params, gpointer self);
  static gboolean on_drop(GSignalInvocationHint*, guint n, const GValue* params, gpointer self);
  static gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self);
  void remember(GdkDragContext* context);
  void run(const std::string& script);

  gpointer view_;  // weak: null once the view is gone
  shell::DropInbox inbox_;
  SignalConnection chooser_conn_;
  guint data_signal_ = 0, drop_signal_ = 0;
  gulong data_hook_ = 0, drop_hook_ = 0;
  gpointer context_ = nullptr;  // weak: the drag whose paths are below
  std::vector<std::string> paths_;  // local, and only of a drag from another program
};

}  // namespace tavelo::gtk
