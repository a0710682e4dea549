/* Watches the X screen until two windows are full screen where a
 * presentation puts them, and prints the CLOCK_MONOTONIC time (seconds) at
 * which it first saw that, so a driver can time a program from its start.
 *
 *   layout_watch LEFT_TITLE RIGHT_TITLE RIGHT_X [TIMEOUT_SECONDS]
 *
 * LEFT_TITLE must be full screen at x = 0 and RIGHT_TITLE at x = RIGHT_X,
 * both viewable. It polls every millisecond; exit code 1 on time-out. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static Atom client_list, wm_state, fullscreen, net_name, utf8;

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

static int is_fullscreen(Display *display, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = NULL;
  int found = 0;
  if (XGetWindowProperty(display, window, wm_state, 0, 64, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success && data) {
    for (unsigned long i = 0; i < count; ++i) found |= ((Atom *)data)[i] == fullscreen;
    XFree(data);
  }
  return found;
}

static int title_is(Display *display, Window window, const char *title) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = NULL;
  int same = 0;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success && data) {
    same = strcmp((char *)data, title) == 0;
    XFree(data);
  }
  return same;
}

/* 1 when `window` is viewable and full screen with its left edge at x. */
static int placed_at(Display *display, Window window, int x) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) ||
      attributes.map_state != IsViewable)
    return 0;
  int root_x, root_y;
  Window child;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &root_x, &root_y,
                        &child);
  return root_x == x && root_y == 0 && is_fullscreen(display, window);
}

static int ignore_errors(Display *display, XErrorEvent *event) {
  (void)display;
  (void)event;
  return 0; /* a window may go between listing and reading */
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s LEFT_TITLE RIGHT_TITLE RIGHT_X [TIMEOUT]\n", argv[0]);
    return 2;
  }
  const int right_x = atoi(argv[3]);
  const double deadline = now() + (argc > 4 ? atof(argv[4]) : 60.0);
  Display *display = XOpenDisplay(NULL);
  if (!display) return 2;
  XSetErrorHandler(ignore_errors);
  client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  wm_state = XInternAtom(display, "_NET_WM_STATE", False);
  fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
  net_name = XInternAtom(display, "_NET_WM_NAME", False);
  utf8 = XInternAtom(display, "UTF8_STRING", False);
  printf("ready\n");
  fflush(stdout);
  while (now() < deadline) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = NULL;
    int left = 0, right = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), client_list, 0, 4096, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success && data) {
      for (unsigned long i = 0; i < count; ++i) {
        Window window = ((Window *)data)[i];
        if (!left && title_is(display, window, argv[1])) left = placed_at(display, window, 0);
        if (!right && title_is(display, window, argv[2]))
          right = placed_at(display, window, right_x);
      }
      XFree(data);
    }
    if (left && right) {
      printf("%.6f\n", now());
      return 0;
    }
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, NULL);
  }
  return 1;
}
