/* The floor for the presenter benchmarks: the same window sequence as a
 * presentation, written with plain GTK and WebKitGTK calls and nothing else.
 *
 *   presenter_floor [--relay] FIRST_URL SECOND_URL
 *
 * The first window loads FIRST_URL; when that load has finished the second
 * window is made and loads SECOND_URL; when that one has finished too, the
 * first window goes full screen on monitor 0 and the second on monitor 1, and
 * both are shown. It runs until it is killed.
 *
 * With --relay each page also gets a bare `window.__VELTO_PRESENTER__` whose
 * channels post the payload's JSON text to this process, which evaluates
 * `window.__VELTO_PRESENTER__?.receive(text)` in the other view: the least a
 * relay between two pages through their UI process can do. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

typedef struct {
  GtkWidget *first, *second;
  GtkWidget *first_view, *second_view;
  const char *second_url;
  gboolean second_made, placed, relay;
} Floor;

static Floor the_floor;

static const char kRelayHandler[] = "veltoFloorRelay";
static const char kRelayScript[] =
    "(() => {\n"
    "  const handler = window.webkit.messageHandlers.veltoFloorRelay;\n"
    "  let channels = [];\n"
    "  const channel = () => {\n"
    "    const made = {\n"
    "      onmessage: null,\n"
    "      postMessage: (payload) => handler.postMessage(JSON.stringify(payload)),\n"
    "      close: () => { channels = channels.filter((c) => c !== made); return true; },\n"
    "    };\n"
    "    channels.push(made);\n"
    "    return made;\n"
    "  };\n"
    "  const receive = (payload) => {\n"
    "    for (const c of channels.slice()) {\n"
    "      if (c.onmessage) try { c.onmessage({data: payload}); } catch (error) {}\n"
    "    }\n"
    "  };\n"
    "  window.__VELTO_PRESENTER__ = Object.freeze({\n"
    "    request: () => Promise.resolve(null), channel, receive,\n"
    "  });\n"
    "})();\n";

/* A message from one page: evaluated into the other page at once. */
static void on_relay_message(WebKitUserContentManager *manager, WebKitJavascriptResult *result,
                             gpointer data) {
  (void)manager;
  GtkWidget **target = data;
  if (!*target) return;
  JSCValue *value = webkit_javascript_result_get_js_value(result);
  char *text = jsc_value_to_string(value);
  if (!text) return;
  char *script = g_strconcat("window.__VELTO_PRESENTER__?.receive(", text, ")", NULL);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(*target), script, (gssize)strlen(script),
                                      NULL, NULL, NULL, NULL, NULL);
  g_free(script);
  g_free(text);
}

/* A web view whose messages go to the view that `target` points at. */
static GtkWidget *make_view(GtkWidget **target) {
  if (!the_floor.relay) return webkit_web_view_new();
  WebKitUserContentManager *manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(manager, kRelayHandler);
  g_signal_connect(manager, "script-message-received::veltoFloorRelay",
                   G_CALLBACK(on_relay_message), target);
  WebKitUserScript *script =
      webkit_user_script_new(kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  GtkWidget *view = webkit_web_view_new_with_user_content_manager(manager);
  g_object_unref(manager);
  return view;
}

static GtkWidget *make_window(const char *title, GtkWidget **view_out, GtkWidget **target) {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  GtkWidget *view = make_view(target);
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
  floor->second = make_window("Floor Slides", &floor->second_view, &floor->first_view);
  g_signal_connect(floor->second_view, "load-changed", G_CALLBACK(on_second_load), floor);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(floor->second_view), floor->second_url);
}

int main(int argc, char **argv) {
  Floor *floor = &the_floor;
  if (argc == 4 && strcmp(argv[1], "--relay") == 0) {
    floor->relay = TRUE;
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  if (argc != 3) {
    g_printerr("usage: %s [--relay] FIRST_URL SECOND_URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  floor->second_url = argv[2];
  floor->first = make_window("Floor Presenter", &floor->first_view, &floor->second_view);
  g_signal_connect(floor->first_view, "load-changed", G_CALLBACK(on_first_load), floor);
  g_signal_connect(floor->first, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(floor->first_view), argv[1]);
  gtk_main();
  return 0;
}
