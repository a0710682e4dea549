/* Watches the X screen for the end-to-end tests: every top-level window that
 * is mapped, with the geometry it had at that moment, and every later change
 * of a mapped one, one line each on standard output:
 *
 *   ready
 *   map WINDOW CLIENT CREATED_WxH X Y W H TITLE
 *   configure WINDOW X Y W H
 *   unmap WINDOW
 *   marker N
 *
 * WINDOW is a child of the root (a window manager's frame, or the client
 * itself when nothing reparented it), CLIENT the program's own window inside
 * it, CREATED_WxH the size the client was created with. Geometry comes from
 * the server's events, so it is the one of the moment, not of a later query;
 * only the title is read when the map is seen.
 *
 * SIGUSR1 asks for a marker: a small window of its own that the window
 * manager must map. The window manager handles requests in the order the
 * server got them, so "marker N" (printed when that map is seen, the window
 * then destroyed) follows every line caused by requests that any program
 * sent before the signal. Runs until it is killed. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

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

/* Written by the signal handler, read by the loop: a marker is wanted. */
static int wake[2] = {-1, -1};
static Window marker = None;
static unsigned long markers;

static void on_marker_signal(int signum) {
  (void)signum;
  const int saved = errno;
  const char byte = 'm';
  ssize_t ignored = write(wake[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

/* A new marker window, mapped; one at a time (a second request while one
 * is on its way is answered by it). */
static void request_marker(Display *display, Window root) {
  if (marker != None) return;
  ++markers;
  marker = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
  char title[64];
  snprintf(title, sizeof title, "map-watch-marker-%lu", markers);
  XStoreName(display, marker, title);
  /* Not to be focused: the windows watched keep theirs. */
  XWMHints hints;
  memset(&hints, 0, sizeof hints);
  hints.flags = InputHint;
  hints.input = False;
  XSetWMHints(display, marker, &hints);
  XMapWindow(display, marker);
  XFlush(display);
}

/* Waits for the next X event, creating markers as they are asked for. */
static void next_event(Display *display, Window root, XEvent *event) {
  const int x_fd = ConnectionNumber(display);
  while (!XPending(display)) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(x_fd, &readable);
    FD_SET(wake[0], &readable);
    const int highest = x_fd > wake[0] ? x_fd : wake[0];
    if (select(highest + 1, &readable, NULL, NULL, NULL) < 0) {
      if (errno == EINTR) continue;
      perror("select");
      exit(2);
    }
    if (FD_ISSET(wake[0], &readable)) {
      char drained[64];
      while (read(wake[0], drained, sizeof drained) > 0) {
      }
      request_marker(display, root);
    }
  }
  XNextEvent(display, event);
}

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
  if (pipe(wake) != 0 || fcntl(wake[0], F_SETFL, O_NONBLOCK) != 0 ||
      fcntl(wake[1], F_SETFL, O_NONBLOCK) != 0) {
    perror("pipe");
    return 2;
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_marker_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, NULL);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  printf("ready\n");
  fflush(stdout);

  for (;;) {
    XEvent event;
    next_event(display, root, &event);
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
        if (marker != None && client == marker) {
          entry->mapped = 0;
          printf("marker %lu\n", markers);
          fflush(stdout);
          XDestroyWindow(display, marker);
          XFlush(display);
          marker = None;
          break;
        }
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
