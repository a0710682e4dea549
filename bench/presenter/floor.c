/* The floor for the presenter benchmarks: the same window sequence as a
 * presentation, written with plain GTK and WebKitGTK calls and nothing else.
 *
 *   presenter_floor FIRST_URL SECOND_URL
 *
 * The first window loads FIRST_URL; when that load has finished the second
 * window is made and loads SECOND_URL; when that one has finished too, the
 * first window goes full screen on monitor 0 and the second on monitor 1, and
 * both are shown. It runs until it is killed. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

typedef struct {
  GtkWidget *first, *second;
  const char *second_url;
  gboolean second_made, placed;
} Floor;

static GtkWidget *make_window(const char *title, GtkWidget **view_out) {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  *view_out = view;
  return window;
}

static void fullscreen_on(GtkWidget *window, int monitor) {
  GdkDisplay *display = gtk_widget_get_display(window);
  GdkRectangle geometry;
  gdk_monitor_get_geometry(gdk_display_get_monitor(display, monitor), &geometry);
  gtk_window_move(GTK_WINDOW(window), geometry.x, geometry.y);
  gtk_window_fullscreen_on_monitor(GTK_WINDOW(window), gdk_display_get_default_screen(display),
                                   monitor);
  gtk_widget_show(window);
}

static void on_second_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  Floor *floor = data;
  (void)view;
  if (event != WEBKIT_LOAD_FINISHED || floor->placed) return;
  floor->placed = TRUE;
  gtk_window_set_decorated(GTK_WINDOW(floor->first), FALSE);
  fullscreen_on(floor->first, 0);
  fullscreen_on(floor->second, 1);
  gtk_window_present(GTK_WINDOW(floor->first));
}

static void on_first_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  Floor *floor = data;
  (void)view;
  if (event != WEBKIT_LOAD_FINISHED || floor->second_made) return;
  floor->second_made = TRUE;
  GtkWidget *second_view;
  floor->second = make_window("Floor Slides", &second_view);
  g_signal_connect(second_view, "load-changed", G_CALLBACK(on_second_load), floor);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(second_view), floor->second_url);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    g_printerr("usage: %s FIRST_URL SECOND_URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  Floor floor = {0};
  floor.second_url = argv[2];
  GtkWidget *first_view;
  floor.first = make_window("Floor Presenter", &first_view);
  g_signal_connect(first_view, "load-changed", G_CALLBACK(on_first_load), &floor);
  g_signal_connect(floor.first, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(first_view), argv[1]);
  gtk_main();
  return 0;
}
