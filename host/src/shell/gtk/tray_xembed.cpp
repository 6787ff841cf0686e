// The tray icon for desktops without a StatusNotifierWatcher: a GtkStatusIcon,
// which speaks the XEmbed system-tray protocol.

#include <gtk/gtk.h>

#include "core/thread.hpp"
#include "glib/gobject.hpp"
#include "shell/gtk/tray_gtk.hpp"

// GtkStatusIcon is deprecated but is GTK 3's only XEmbed tray icon; the
// warnings stay in this file.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tavelo::gtk {

namespace {

// GDK's buttons 1, 2 and 3 map to the shell's buttons. Any other button, such as a side button,
// yields nothing, and both handlers then let the event pass unhandled.
std::optional<shell::MouseButton> button_of(guint button) {
  switch (button) {
    case GDK_BUTTON_PRIMARY: return shell::MouseButton::Left;
    case GDK_BUTTON_MIDDLE: return shell::MouseButton::Middle;
    case GDK_BUTTON_SECONDARY: return shell::MouseButton::Right;
    default: return std::nullopt;
  }
}

// Turns GtkStatusIcon presses and releases into TrayIconEvents for the owner and decides when the
// owner opens the menu.
class StatusIcon final : public XembedIcon {
 public:
  // The new icon is adopted, so this object holds that reference. All three handlers get `this` as
  // their data.
  StatusIcon(TrayIconOwner& owner, bool menu_on_left_click, GtkStatusIcon* icon)
      : owner_(owner), menu_on_left_click_(menu_on_left_click), icon_(GObjectPtr<GtkStatusIcon>::adopt(icon)) {
    press_ = SignalConnection(icon, "button-press-event", G_CALLBACK(&StatusIcon::on_press), this);
    release_ = SignalConnection(icon, "button-release-event", G_CALLBACK(&StatusIcon::on_release), this);
    popup_ = SignalConnection(icon, "popup-menu", G_CALLBACK(&StatusIcon::on_popup_menu), this);
  }

  // Disconnecting first stops GTK from calling the handlers with a dangling `this`; then the icon
  // is hidden.
  ~StatusIcon() override {
    press_.disconnect();
    release_.disconnect();
    popup_.disconnect();
    gtk_status_icon_set_visible(icon_.get(), FALSE);
  }

  void set_shown(bool shown) override { gtk_status_icon_set_visible(icon_.get(), shown); }

 private:
  // Fills the fields both handlers share: the pointer's screen position, the event time, and the
  // icon's on-screen rectangle when GTK can report its geometry. Otherwise icon_rect keeps its
  // default.
  shell::TrayIconEvent event_at(const GdkEventButton* e) const {
    shell::TrayIconEvent event;
    event.x = e->x_root;
    event.y = e->y_root;
    event.time = shell::UserTime::of_event(e->time);
    GdkRectangle area{};
    if (gtk_status_icon_get_geometry(icon_.get(), nullptr, &area, nullptr))
      event.icon_rect = {area.x, area.y, area.width, area.height};
    return event;
  }

  // GDK sends GDK_BUTTON_PRESS for each press and GDK_2BUTTON_PRESS after the second click, so a
  // double click reaches the owner as Click, Click, DoubleClick. Returning FALSE lets GTK's own
  // handling go on.
  static gboolean on_press(GtkStatusIcon*, GdkEventButton* e, gpointer data) {
    TAVELO_ASSERT_MAIN_THREAD();
    auto* self = static_cast<StatusIcon*>(data);
    auto button = button_of(e->button);
    if (!button) return FALSE;
    auto event = self->event_at(e);
    event.button = *button;
    event.state = shell::ButtonState::Down;
    // A triple-click press matches neither branch and is not reported.
    if (e->type == GDK_BUTTON_PRESS)
      event.kind = shell::TrayIconEvent::Kind::Click;
    else if (e->type == GDK_2BUTTON_PRESS)
      event.kind = shell::TrayIconEvent::Kind::DoubleClick;
    else
      return FALSE;
    self->owner_.icon_event(event);
    return FALSE;
  }

  // Every release of a known button is reported as a Click going Up, including the second release
  // of a double click.
  static gboolean on_release(GtkStatusIcon*, GdkEventButton* e, gpointer data) {
    TAVELO_ASSERT_MAIN_THREAD();
    auto* self = static_cast<StatusIcon*>(data);
    auto button = button_of(e->button);
    if (!button) return FALSE;
    auto event = self->event_at(e);
    event.kind = shell::TrayIconEvent::Kind::Click;
    event.button = *button;
    event.state = shell::ButtonState::Up;
    self->owner_.icon_event(event);
    // The right button always opens the menu; the left one opens it only when the settings asked
    // for it.
    if (*button == shell::MouseButton::Right || (*button == shell::MouseButton::Left && self->menu_on_left_click_))
      self->owner_.show_menu(std::nullopt);
    return FALSE;
  }

  // GTK asks for the menu on the right button's press; the menu opens on its
  // release instead, above. A request from the keyboard carries button 0.
  static void on_popup_menu(GtkStatusIcon*, guint button, guint, gpointer data) {
    TAVELO_ASSERT_MAIN_THREAD();
    if (button == 0) static_cast<StatusIcon*>(data)->owner_.show_menu(std::nullopt);
  }

  // Held by reference, so the owner must outlive this icon.
  TrayIconOwner& owner_;
  bool menu_on_left_click_;
  GObjectPtr<GtkStatusIcon> icon_;
  SignalConnection press_, release_, popup_;
};

}  // namespace

// g_bytes_new copies the RGBA data, and the pixbuf takes its own reference on the bytes, so
// dropping ours afterwards is enough. Rows are width * 4 bytes with alpha and 8 bits per channel;
// a 16x16 picture needs 16 * 16 * 4 = 1024 bytes.
Result<GObjectPtr<GdkPixbuf>> tray_picture(const shell::TrayIconSettings& s) {
  const auto& pic = s.picture;
  GBytes* bytes = g_bytes_new(pic.rgba.data(), pic.rgba.size());
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, pic.width, pic.height, pic.width * 4));
  g_bytes_unref(bytes);
  // A null result from gdk_pixbuf_new_from_bytes becomes a failure rather than an empty icon.
  if (!pixbuf) return fail("the tray picture could not be made into an image");
  return pixbuf;
}

Result<std::unique_ptr<XembedIcon>> make_xembed_icon(TrayIconOwner& owner, const shell::TrayIconSettings& s,
                                                     GdkPixbuf* picture) {
  // Main thread only. The title comes from the application name and the tooltip from the settings;
  // then StatusIcon adopts the icon.
  TAVELO_ASSERT_MAIN_THREAD();
  // Left as made: hiding it or naming it now makes it dock, leave and dock
  // again. Its window class is the program's already.
  GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(picture);
  if (!icon) return fail("GTK made no status icon");
  // With no application name the title is left unset.
  if (const char* title = g_get_application_name()) gtk_status_icon_set_title(icon, title);
  gtk_status_icon_set_tooltip_text(icon, s.tooltip.c_str());
  // The StatusIcon pointer is converted to its XembedIcon base before being wrapped in the Result.
  return std::unique_ptr<XembedIcon>(std::make_unique<StatusIcon>(owner, s.menu_on_left_click, icon));
}

}  // namespace tavelo::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
