// Watches the X server for a window with a given title and reports the
// moment (CLOCK_MONOTONIC, nanoseconds, on standard output) its content
// first holds a horizontal run of a given colour: for the start-up
// benchmark, the home page's button painted. It looks again whenever the
// window's content changes (XDamage), and at least every 20 ms.
//
//   bench_paint_watch TITLE RRGGBB MIN_RUN TIMEOUT_MS
// Exit 0 with the time, 1 when the timeout passed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

long long now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

bool title_is(Display* display, Window window, const std::string& title) {
  char* name = nullptr;
  bool same = XFetchName(display, window, &name) && name && title == name;
  if (name) XFree(name);
  return same;
}

// Depth-first over the tree: window managers put clients inside frames.
Window find_window(Display* display, Window under, const std::string& title) {
  if (title_is(display, under, title)) return under;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, under, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = find_window(display, children[i], title);
  if (children) XFree(children);
  return found;
}

int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

bool has_run(Display* display, Window window, unsigned long rgb, int min_run) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
    return false;
  }
  XImage* image =
      XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return false;
  auto close = [](unsigned long a, unsigned long b) {
    return std::abs(static_cast<int>(a & 0xff) - static_cast<int>(b & 0xff)) <= 6;
  };
  bool found = false;
  for (int y = 0; y < image->height && !found; ++y) {
    int run = 0;
    for (int x = 0; x < image->width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y) & 0xffffff;
      bool same = close(pixel >> 16, rgb >> 16) && close(pixel >> 8, rgb >> 8) && close(pixel, rgb);
      run = same ? run + 1 : 0;
      if (run >= min_run) {
        found = true;
        break;
      }
    }
  }
  XDestroyImage(image);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s TITLE RRGGBB MIN_RUN TIMEOUT_MS\n", argv[0]);
    return 2;
  }
  const std::string title = argv[1];
  const unsigned long rgb = std::strtoul(argv[2], nullptr, 16);
  const int min_run = std::atoi(argv[3]);
  const long long deadline = now_ns() + std::atoll(argv[4]) * 1000000LL;

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);  // the window may go while we look
  int damage_event = 0, damage_error = 0;
  const bool damage = XDamageQueryExtension(display, &damage_event, &damage_error);

  Window window = 0;
  while (now_ns() < deadline) {
    if (!window) {
      window = find_window(display, DefaultRootWindow(display), title);
      if (window && damage) XDamageCreate(display, window, XDamageReportNonEmpty);
    }
    if (window && has_run(display, window, rgb, min_run)) {
      std::printf("%lld\n", now_ns());
      return 0;
    }
    // Until the window exists, look every 2 ms; then on each change.
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, window ? 20 : 2);
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (damage && event.type == damage_event + XDamageNotify) {
        XDamageSubtract(display, reinterpret_cast<XDamageNotifyEvent*>(&event)->damage, None, None);
      }
    }
  }
  return 1;
}
