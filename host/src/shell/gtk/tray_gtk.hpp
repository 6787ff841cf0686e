#pragma once
// The tray facility on GTK/Linux. An icon is a StatusNotifierItem while a
// desktop's StatusNotifierWatcher shows it, and an XEmbed status icon
// otherwise; both report to the icon, which hands events to the host.

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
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
Result<std::unique_ptr<XembedIcon>> make_xembed_icon(TrayIconOwner& owner, const shell::TrayIconSettings& settings);

// The StatusNotifierItem side: the item and its com.canonical.dbusmenu menu
// exported on `bus`, under a bus name of its own, registered with each
// StatusNotifierWatcher that appears.
class SniItem {
 public:
  virtual ~SniItem() = default;
  // Whether a watcher was on the bus when the item was made.
  virtual bool watcher_at_start() const = 0;
};
Result<std::unique_ptr<SniItem>> make_sni_item(GDBusConnection* bus, TrayIconOwner& owner,
                                               const shell::TrayIconSettings& settings, int serial);

// The facility itself, owned by the application. Destroying it takes every
// icon off the desktop and leaves the bus.
std::unique_ptr<shell::Tray> make_gtk_tray(shell::App& app);

}  // namespace tavelo::gtk
