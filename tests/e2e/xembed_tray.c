/* A system-tray manager of our own for the tray tests (the freedesktop
 * System Tray protocol over XEmbed). It takes _NET_SYSTEM_TRAY_S<screen>,
 * announces itself, and docks each icon that asks into a 32 x 32 socket of
 * a window at the top left corner of the screen. It prints one line for
 * each thing that happens:
 *
 *     ready 0x<manager window>
 *     docked 0x<icon window>
 *     undocked
 */

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <X11/Xatom.h>
#include <stdio.h>

#define SYSTEM_TRAY_REQUEST_DOCK 0

static GtkWidget *row;
static Atom opcode;

static gboolean on_plug_removed(GtkSocket *socket, gpointer data) {
  (void)socket;
  (void)data;
  printf("undocked\n");
  fflush(stdout);
  return FALSE; /* the socket goes with its icon */
}

static GdkFilterReturn on_xevent(GdkXEvent *xevent, GdkEvent *event, gpointer data) {
  XEvent *x = xevent;
  (void)event;
  (void)data;
  if (x->type != ClientMessage || x->xclient.message_type != opcode ||
      x->xclient.data.l[1] != SYSTEM_TRAY_REQUEST_DOCK)
    return GDK_FILTER_CONTINUE;
  Window icon = (Window)x->xclient.data.l[2];
  GtkWidget *socket = gtk_socket_new();
  gtk_widget_set_size_request(socket, 32, 32);
  g_signal_connect(socket, "plug-removed", G_CALLBACK(on_plug_removed), NULL);
  gtk_box_pack_start(GTK_BOX(row), socket, FALSE, FALSE, 0);
  gtk_widget_show(socket);
  gtk_socket_add_id(GTK_SOCKET(socket), icon);
  printf("docked 0x%lx\n", (unsigned long)icon);
  fflush(stdout);
  return GDK_FILTER_REMOVE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(window), 32, 32);
  row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(window), row);
  gtk_widget_show_all(window);

  GdkWindow *gdk_window = gtk_widget_get_window(window);
  Display *display = GDK_WINDOW_XDISPLAY(gdk_window);
  Window self = GDK_WINDOW_XID(gdk_window);
  int screen = DefaultScreen(display);
  Window root = RootWindow(display, screen);
  char name[64];
  snprintf(name, sizeof name, "_NET_SYSTEM_TRAY_S%d", screen);
  Atom selection = XInternAtom(display, name, False);
  opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);

  long horizontal = 0;
  XChangeProperty(display, self, XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL, 32,
                  PropModeReplace, (unsigned char *)&horizontal, 1);
  guint32 time = gdk_x11_get_server_time(gdk_window);
  XSetSelectionOwner(display, selection, self, time);
  if (XGetSelectionOwner(display, selection) != self) {
    fprintf(stderr, "another tray manager owns %s\n", name);
    return 1;
  }
  gdk_window_add_filter(gdk_window, on_xevent, NULL);

  /* Icons that started before us wait for this. */
  XClientMessageEvent manager = {0};
  manager.type = ClientMessage;
  manager.window = root;
  manager.message_type = XInternAtom(display, "MANAGER", False);
  manager.format = 32;
  manager.data.l[0] = time;
  manager.data.l[1] = (long)selection;
  manager.data.l[2] = (long)self;
  XSendEvent(display, root, False, StructureNotifyMask, (XEvent *)&manager);
  XFlush(display);

  printf("ready 0x%lx\n", (unsigned long)self);
  fflush(stdout);
  gtk_main();
  return 0;
}
