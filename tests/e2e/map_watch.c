/* Watches the X screen for the end-to-end tests: every top-level window that
 * is mapped, with the geometry it had at that moment, and every later change
 * of a mapped one, one line each on standard output:
 *
 *   ready
 *   map WINDOW CLIENT CREATED_WxH X Y W H TITLE
 *   configure WINDOW X Y W H
 *   unmap WINDOW
 *
 * WINDOW is a child of the root (a window manager's frame, or the client
 * itself when nothing reparented it), CLIENT the program's own window inside
 * it, CREATED_WxH the size the client was created with. Geometry comes from
 * the server's events, so it is the one of the moment, not of a later query;
 * only the title is read when the map is seen. Runs until it is killed. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_WINDOWS 4096

struct known {
  Window window;
  Window client; /* for a frame: the window reparented into it */
  int x, y, width, height;
  int created_width, created_height;
  int mapped;
};

static struct known windows[MAX_WINDOWS];
static int count;
static Atom net_name, utf8;

static struct known *find(Window window, int add) {
  for (int i = 0; i < count; ++i)
    if (windows[i].window == window) return &windows[i];
  if (!add) return NULL;
  if (count == MAX_WINDOWS) {
    /* Forget the oldest half: long-gone windows of earlier programs. */
    memmove(windows, windows + MAX_WINDOWS / 2, sizeof windows[0] * (MAX_WINDOWS / 2));
    count = MAX_WINDOWS / 2;
  }
  struct known *entry = &windows[count++];
  memset(entry, 0, sizeof *entry);
  entry->window = window;
  return entry;
}

static int ignore_errors(Display *display, XErrorEvent *event) {
  (void)display;
  (void)event;
  return 0; /* a window may go before its title is read */
}

/* The title (UTF-8 _NET_WM_NAME, else WM_NAME) into `out`, "-" without one. */
static void title_of(Display *display, Window window, char *out, size_t size) {
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char *data = NULL;
  snprintf(out, size, "-");
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &items,
                         &after, &data) == Success && data && items) {
    snprintf(out, size, "%s", (char *)data);
  } else {
    if (data) XFree(data);
    data = NULL;
    char *name = NULL;
    if (XFetchName(display, window, &name) && name) {
      snprintf(out, size, "%s", name);
      XFree(name);
    }
    return;
  }
  XFree(data);
}

int main(void) {
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  net_name = XInternAtom(display, "_NET_WM_NAME", False);
  utf8 = XInternAtom(display, "UTF8_STRING", False);
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);

  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case CreateNotify: {
        const XCreateWindowEvent *e = &event.xcreatewindow;
        if (e->parent != root) break;
        struct known *entry = find(e->window, 1);
        entry->x = e->x;
        entry->y = e->y;
        entry->width = e->width;
        entry->height = e->height;
        entry->created_width = e->width;
        entry->created_height = e->height;
        break;
      }
      case ReparentNotify: {
        /* A client of the root moved into a frame: the frame holds it. */
        const XReparentEvent *e = &event.xreparent;
        if (e->parent == root) break;
        /* The new parent may lie deeper inside the frame: climb to the
         * root's child. */
        Window at = e->parent;
        for (int depth = 0; depth < 16; ++depth) {
          Window up_root, parent, *children = NULL;
          unsigned int n = 0;
          if (!XQueryTree(display, at, &up_root, &parent, &children, &n)) break;
          if (children) XFree(children);
          if (parent == root || parent == None) break;
          at = parent;
        }
        struct known *frame = find(at, 0);
        if (frame) frame->client = e->window;
        break;
      }
      case ConfigureNotify: {
        const XConfigureEvent *e = &event.xconfigure;
        struct known *entry = find(e->window, 0);
        if (!entry) break;
        if (entry->x == e->x && entry->y == e->y && entry->width == e->width &&
            entry->height == e->height)
          break;
        entry->x = e->x;
        entry->y = e->y;
        entry->width = e->width;
        entry->height = e->height;
        if (entry->mapped) {
          printf("configure 0x%lx %d %d %d %d\n", entry->window, e->x, e->y, e->width, e->height);
          fflush(stdout);
        }
        break;
      }
      case MapNotify: {
        struct known *entry = find(event.xmap.window, 0);
        if (!entry) break;
        entry->mapped = 1;
        const Window client = entry->client ? entry->client : entry->window;
        const struct known *created = find(client, 0);
        char title[512];
        title_of(display, client, title, sizeof title);
        printf("map 0x%lx 0x%lx %dx%d %d %d %d %d %s\n", entry->window, client,
               created ? created->created_width : 0, created ? created->created_height : 0,
               entry->x, entry->y, entry->width, entry->height, title);
        fflush(stdout);
        break;
      }
      case UnmapNotify: {
        struct known *entry = find(event.xunmap.window, 0);
        if (!entry || !entry->mapped) break;
        entry->mapped = 0;
        printf("unmap 0x%lx\n", entry->window);
        fflush(stdout);
        break;
      }
      case DestroyNotify: {
        struct known *entry = find(event.xdestroywindow.window, 0);
        if (entry) entry->window = None;
        break;
      }
      default:
        break;
    }
  }
}
