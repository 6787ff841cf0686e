/* A second X client for the shortcut tests.
 *
 *   tavelo_grab_key probe MODS KEY          tries to grab MODS+KEY in each
 *       lock-key state and prints "<state> free|taken"; lets go of what it got.
 *   tavelo_grab_key hold MODS KEY [STATES]  grabs MODS+KEY in the lock-key
 *       states given (all four unless told: none,caps,num,both), prints "held"
 *       (or "refused <state>"), then "pressed"/"released" for each key event,
 *       and keeps the grab until its input closes.
 *   tavelo_grab_key locks                   prints "caps=0|1 num=0|1".
 *   tavelo_grab_key watch WINDOW            prints "map"/"unmap" each time
 *       WINDOW is mapped or unmapped, until its input closes.
 *   tavelo_grab_key press MODS KEY          presses and lets go of MODS+KEY
 *       through XTest, as a keyboard does, whatever the layout; prints the
 *       X server's time from just before the press.
 *
 * MODS is "none" or modifier names joined by "+" (ctrl, alt, shift, super);
 * KEY is an X keysym name ("n", "F5") or a keycode written "#57". */

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int last_error;

static int on_error(Display *dpy, XErrorEvent *e) {
  (void)dpy;
  last_error = e->error_code;
  return 0;
}

static unsigned parse_mods(const char *text) {
  unsigned mods = 0;
  char buf[128];
  if (strcmp(text, "none") == 0) return 0;
  snprintf(buf, sizeof buf, "%s", text);
  for (char *part = strtok(buf, "+"); part; part = strtok(NULL, "+")) {
    if (strcmp(part, "ctrl") == 0) mods |= ControlMask;
    else if (strcmp(part, "alt") == 0) mods |= Mod1Mask;
    else if (strcmp(part, "shift") == 0) mods |= ShiftMask;
    else if (strcmp(part, "super") == 0) mods |= Mod4Mask;
    else {
      fprintf(stderr, "unknown modifier %s\n", part);
      exit(2);
    }
  }
  return mods;
}

static unsigned numlock_mask(Display *dpy) {
  KeyCode numlock = XKeysymToKeycode(dpy, XK_Num_Lock);
  XModifierKeymap *map = XGetModifierMapping(dpy);
  unsigned mask = 0;
  for (int mod = 0; mod < 8 && numlock; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[mod * map->max_keypermod + k] == numlock) mask = 1u << mod;
  XFreeModifiermap(map);
  return mask;
}

static KeyCode keycode_of(Display *dpy, const char *key) {
  if (key[0] == '#') return (KeyCode)strtoul(key + 1, NULL, 10);
  KeySym sym = XStringToKeysym(key);
  return sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
}

/* The server's clock, read from the time stamp of a property change. */
static Time server_time(Display *dpy) {
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(dpy, w, PropertyChangeMask);
  XChangeProperty(dpy, w, XInternAtom(dpy, "TAVELO_TIME", False), XA_STRING, 8, PropModeReplace,
                  (const unsigned char *)"", 0);
  XEvent e;
  XWindowEvent(dpy, w, PropertyChangeMask, &e);
  XDestroyWindow(dpy, w);
  return e.xproperty.time;
}

/* The modifier keys go down in the order given and up in reverse. */
static int press(Display *dpy, const char *mods, KeyCode code) {
  static const struct { const char *name; KeySym sym; } keys[] = {
      {"ctrl", XK_Control_L}, {"alt", XK_Alt_L}, {"shift", XK_Shift_L}, {"super", XK_Super_L}};
  KeyCode held[4];
  int n = 0;
  char buf[128];
  printf("%lu\n", (unsigned long)server_time(dpy));
  fflush(stdout);
  snprintf(buf, sizeof buf, "%s", mods);
  for (char *part = strtok(buf, "+"); part && strcmp(mods, "none") != 0; part = strtok(NULL, "+"))
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i)
      if (strcmp(part, keys[i].name) == 0 && n < 4) {
        held[n] = XKeysymToKeycode(dpy, keys[i].sym);
        XTestFakeKeyEvent(dpy, held[n++], True, CurrentTime);
      }
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  while (n > 0) XTestFakeKeyEvent(dpy, held[--n], False, CurrentTime);
  XSync(dpy, False);
  return 0;
}

static int grab(Display *dpy, KeyCode code, unsigned mods) {
  last_error = 0;
  XGrabKey(dpy, code, mods, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  return last_error == 0;
}

/* Prints the key and map events that arrive until standard input closes. */
static int report_events(Display *dpy) {
  struct pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(dpy), POLLIN, 0}};
  for (;;) {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      const char *what = e.type == KeyPress     ? "pressed"
                         : e.type == KeyRelease ? "released"
                         : e.type == MapNotify  ? "map"
                         : e.type == UnmapNotify ? "unmap"
                                                 : NULL;
      if (what) {
        printf("%s\n", what);
        fflush(stdout);
      }
    }
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents) {
      char c;
      if (read(0, &c, 1) <= 0) return 0;
    }
  }
}

static int usage(const char *self) {
  fprintf(stderr, "usage: %s probe|hold MODS KEY [STATES] | press MODS KEY | locks | watch WINDOW\n", self);
  return 2;
}

int main(int argc, char **argv) {
  if (argc < 2) return usage(argv[0]);
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  XSetErrorHandler(on_error);
  if (strcmp(argv[1], "locks") == 0) {
    Window root_return, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root_return, &child, &rx, &ry, &wx, &wy, &mask);
    unsigned num = numlock_mask(dpy);
    printf("caps=%d num=%d\n", (mask & LockMask) != 0, num && (mask & num) != 0);
    return 0;
  }
  if (strcmp(argv[1], "watch") == 0 && argc == 3) {
    XSelectInput(dpy, (Window)strtoul(argv[2], NULL, 0), StructureNotifyMask);
    XSync(dpy, False);
    if (last_error) {
      fprintf(stderr, "cannot watch window %s\n", argv[2]);
      return 1;
    }
    printf("watching\n");
    fflush(stdout);
    return report_events(dpy);
  }
  int pressing = strcmp(argv[1], "press") == 0 && argc == 4;
  if (!pressing &&
      ((argc != 4 && argc != 5) || (strcmp(argv[1], "probe") != 0 && strcmp(argv[1], "hold") != 0)))
    return usage(argv[0]);
  unsigned mods = parse_mods(argv[2]);
  KeyCode code = keycode_of(dpy, argv[3]);
  if (!code) {
    fprintf(stderr, "no key for %s\n", argv[3]);
    return 2;
  }
  if (pressing) return press(dpy, argv[2], code);
  unsigned num = numlock_mask(dpy);
  const char *names[] = {"none", "caps", "num", "both"};
  unsigned locks[] = {0, LockMask, num, num | LockMask};

  if (strcmp(argv[1], "probe") == 0) {
    for (int i = 0; i < 4; ++i) {
      int got = grab(dpy, code, mods | locks[i]);
      printf("%s %s\n", names[i], got ? "free" : "taken");
      if (got) XUngrabKey(dpy, code, mods | locks[i], DefaultRootWindow(dpy));
    }
    XSync(dpy, False);
    return 0;
  }

  const char *states = argc == 5 ? argv[4] : "none,caps,num,both";
  for (int i = 0; i < 4; ++i) {
    char item[16];
    snprintf(item, sizeof item, ",%s,", names[i]);
    char list[64];
    snprintf(list, sizeof list, ",%s,", states);
    if (!strstr(list, item)) continue;
    if (!grab(dpy, code, mods | locks[i])) {
      printf("refused %s\n", names[i]);
      return 1;
    }
  }
  printf("held\n");
  fflush(stdout);
  return report_events(dpy);
}
