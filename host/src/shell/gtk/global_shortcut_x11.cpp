// Global shortcuts on X11: passive key grabs on the root window, read back
// through a GDK event filter on the main loop.

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <string>
#include <vector>

#include "core/thread.hpp"
#include "shell/global_shortcut.hpp"
#include "shell/gtk/x11_keycodes.hpp"

namespace tavelo::gtk {

namespace {

// The modifiers a grab looks at; the lock keys are grabbed as variants.
constexpr unsigned kRelevantMods = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned x11_modifiers(std::uint8_t m) {
  unsigned x = 0;
  if (m & shell::kModCtrl) x |= ControlMask;
  if (m & shell::kModAlt) x |= Mod1Mask;
  if (m & shell::kModShift) x |= ShiftMask;
  if (m & shell::kModSuper) x |= Mod4Mask;
  return x;
}

// The combination as the settings write it, for error texts.
std::string describe(const shell::Shortcut& s) {
  std::string out;
  if (s.modifiers & shell::kModSuper) out += "Super+";
  if (s.modifiers & shell::kModCtrl) out += "Ctrl+";
  if (s.modifiers & shell::kModAlt) out += "Alt+";
  if (s.modifiers & shell::kModShift) out += "Shift+";
  std::string_view key = s.key;
  if (key.size() == 4 && key.starts_with("Key")) key.remove_prefix(3);
  if (key.size() == 6 && key.starts_with("Digit")) key.remove_prefix(5);
  return out + std::string(key);
}

std::string x_error_text(Display* dpy, int code) {
  char buf[256] = {};
  XGetErrorText(dpy, code, buf, sizeof buf);
  return buf[0] ? std::string(buf) : "X error " + std::to_string(code);
}

// The modifier bit NumLock sets on this server; 0 when it sets none.
unsigned numlock_mask(Display* dpy) {
  KeyCode numlock = XKeysymToKeycode(dpy, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return 0;
  unsigned mask = 0;
  for (int mod = 0; mod < 8 && numlock; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[mod * map->max_keypermod + k] == numlock) mask = 1u << mod;
  XFreeModifiermap(map);
  return mask;
}

struct Grab {
  std::uint32_t id;
  shell::Shortcut shortcut;
  KeyCode keycode;
  unsigned mods;
  std::vector<unsigned> variants;  // the lock-key states grabbed with it
  bool held = false;
};

class X11Shortcuts final : public shell::ShortcutRegistry {
 public:
  explicit X11Shortcuts(shell::ShortcutSink deliver) : deliver_(std::move(deliver)) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    display_ = display;
    root_ = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    gdk_window_add_filter(root_, &X11Shortcuts::filter, this);
  }

  ~X11Shortcuts() override {
    if (!display_) return;
    (void)unregister_all();
    gdk_window_remove_filter(root_, &X11Shortcuts::filter, this);
  }

  Result<void> register_shortcut(const shell::Shortcut& shortcut) override {
    TAVELO_ASSERT_MAIN_THREAD();
    if (!display_) return fail("global shortcuts need an X11 display");
    // By the physical key: the layout plays no part, so the combination
    // works under a layout without Latin letters too.
    unsigned code = x11_keycode(shortcut.key);
    if (!code) return fail("no X key for " + describe(shortcut));
    Display* dpy = GDK_DISPLAY_XDISPLAY(display_);
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(dpy, &min_code, &max_code);
    if (int(code) < min_code || int(code) > max_code) return fail(describe(shortcut) + " has no key on this keyboard");
    auto keycode = static_cast<KeyCode>(code);
    unsigned mods = x11_modifiers(shortcut.modifiers);
    for (const auto& g : grabs_)
      if (g.keycode == keycode && g.mods == mods) return {};  // ours already

    // The grab matches the modifier state exactly, so each state of the
    // lock keys needs a grab of its own.
    unsigned num = numlock_mask(dpy);
    std::vector<unsigned> variants{0, LockMask};
    if (num && num != LockMask) variants.insert(variants.end(), {num, num | LockMask});

    Window root = GDK_WINDOW_XID(root_);
    gdk_x11_display_error_trap_push(display_);
    for (unsigned v : variants) XGrabKey(dpy, keycode, mods | v, root, False, GrabModeAsync, GrabModeAsync);
    int error = gdk_x11_display_error_trap_pop(display_);
    if (error) {
      // Some variants may have been granted: a half-held combination would
      // fire only with some lock states.
      ungrab(keycode, mods, variants);
      if (error == BadAccess)
        return fail(describe(shortcut) + " is already grabbed by another X client (" + x_error_text(dpy, error) +
                    ")");
      return fail("the X server refused to grab " + describe(shortcut) + " (" + x_error_text(dpy, error) + ")");
    }
    grabs_.push_back(Grab{next_id_++, shortcut, keycode, mods, std::move(variants)});
    return {};
  }

  Result<void> unregister_all() override {
    TAVELO_ASSERT_MAIN_THREAD();
    if (!display_ || grabs_.empty()) return {};
    int error = 0;
    for (const auto& g : grabs_)
      if (int e = ungrab(g.keycode, g.mods, g.variants); e && !error) error = e;
    grabs_.clear();
    if (error)
      return fail("the X server refused to release a shortcut (" +
                  x_error_text(GDK_DISPLAY_XDISPLAY(display_), error) + ")");
    return {};
  }

 private:
  int ungrab(KeyCode keycode, unsigned mods, const std::vector<unsigned>& variants) {
    Display* dpy = GDK_DISPLAY_XDISPLAY(display_);
    Window root = GDK_WINDOW_XID(root_);
    gdk_x11_display_error_trap_push(display_);
    for (unsigned v : variants) XUngrabKey(dpy, keycode, mods | v, root);
    return gdk_x11_display_error_trap_pop(display_);
  }

  // Without detectable auto-repeat the server sends a release right before
  // each repeated press, with the same time stamp.
  static bool is_repeat(const XKeyEvent& release) {
    Display* dpy = release.display;
    if (XEventsQueued(dpy, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(dpy, &next);
    return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Shortcuts*>(data);
    const auto* xe = static_cast<const XEvent*>(native);
    if (xe->type != KeyPress && xe->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = xe->xkey;
    for (auto& g : self->grabs_) {
      if (g.keycode != key.keycode) continue;
      if (xe->type == KeyPress) {
        if ((key.state & kRelevantMods) != g.mods) continue;
        // Holding the keys down gives one press only.
        if (g.held) return GDK_FILTER_REMOVE;
        g.held = true;
        self->fire(g, shell::ShortcutState::Pressed, key.time);
        return GDK_FILTER_REMOVE;
      }
      // The modifiers may be let go first: the main key alone ends it.
      if (!g.held) continue;
      if (is_repeat(key)) return GDK_FILTER_REMOVE;
      g.held = false;
      self->fire(g, shell::ShortcutState::Released, key.time);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  // The handler may change the grabs: nothing of `g` is used after it.
  void fire(const Grab& g, shell::ShortcutState state, Time time) {
    shell::ShortcutEvent event{g.id, g.shortcut, state, shell::UserTime::of_event(std::uint32_t(time))};
    if (deliver_) deliver_(event);
  }

  shell::ShortcutSink deliver_;
  GdkDisplay* display_ = nullptr;
  GdkWindow* root_ = nullptr;
  std::vector<Grab> grabs_;
  std::uint32_t next_id_ = 1;
};

}  // namespace

}  // namespace tavelo::gtk

namespace tavelo::shell {

std::unique_ptr<ShortcutRegistry> make_shortcut_backend(ShortcutSink deliver) {
  TAVELO_ASSERT_MAIN_THREAD();
  return std::make_unique<gtk::X11Shortcuts>(std::move(deliver));
}

}  // namespace tavelo::shell
