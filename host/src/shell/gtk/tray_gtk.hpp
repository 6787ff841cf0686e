#pragma once
// The tray facility on GTK/Linux. An icon is a StatusNotifierItem while a
// desktop's StatusNotifierWatcher shows it, and an XEmbed status icon
// otherwise; both report to the icon, which hands events to the host.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "glib/gobject.hpp"
#include "shell/tray.hpp"

namespace tavelo::gtk {

struct ScreenPoint {
  int x = 0, y = 0;
};

// What the two desktop protocols of one icon report to it. Main loop only.
class TrayIconOwner {
 public:
  virtual void icon_event(shell::TrayIconEvent event) = 0;
  virtual void menu_entry_chosen(const std::string& id, shell::UserTime time) = 0;
  // At the pointer of the current event, or at a point of the screen.
  virtual void show_menu(std::optional<ScreenPoint> at) = 0;
  // Whether a desktop shows the StatusNotifierItem now.
  virtual void sni_shown(bool shown) = 0;

 protected:
  ~TrayIconOwner() = default;
};

// The XEmbed side: a GtkStatusIcon, embedded by whatever tray manager the
// display has, now or later.
class XembedIcon {
 public:
  virtual ~XembedIcon() = default;
  virtual void set_shown(bool shown) = 0;
};
// The icon's picture, made once: a picture that cannot be made is the one
// failure of an icon known at its start.
Result<GObjectPtr<GdkPixbuf>> tray_picture(const shell::TrayIconSettings& settings);
Result<std::unique_ptr<XembedIcon>> make_xembed_icon(TrayIconOwner& owner, const shell::TrayIconSettings& settings,
                                                     GdkPixbuf* picture);

// The StatusNotifierItem side: the item and its com.canonical.dbusmenu menu
// exported on `bus`, under a bus name of its own, registered with each
// StatusNotifierWatcher that appears. It reports through sni_shown: true
// once a watcher took it, false when there is none or it went.
class SniItem {
 public:
  virtual ~SniItem() = default;
};
Result<std::unique_ptr<SniItem>> make_sni_item(GDBusConnection* bus, TrayIconOwner& owner,
                                               const shell::TrayIconSettings& settings, int serial);

// The facility itself, owned by the application. Destroying it takes every
// icon off the desktop and leaves the bus.
std::unique_ptr<shell::Tray> make_gtk_tray(shell::App& app);

}  // namespace tavelo::gtk
