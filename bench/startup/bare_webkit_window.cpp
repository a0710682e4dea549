// The floor for the program's first start: a bare WebKitGTK window of the
// home window's size that loads the same home page from the ui folder
// through a URI scheme of its own (with the content types set, as the
// program's asset scheme does), with the one command the page asks for at
// load answered by a page script (so it shows the same face). Nothing
// else: no bus, no plugins, no configuration.
//
//   bench_bare_webkit_window UI_FOLDER
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

// The page's bridge as far as the page uses it at load.
constexpr const char* kBridge =
    "window.__VELTO__ = { invoke: (command) => command === 'installation_info'"
    " ? Promise.resolve({ needsInstall: false }) : Promise.reject('not here') };";

// Serves the ui folder's files.
void serve(WebKitURISchemeRequest* request, gpointer folder) {
  const std::string name = webkit_uri_scheme_request_get_path(request);
  const char* type = name.ends_with(".html")  ? "text/html"
                     : name.ends_with(".css") ? "text/css"
                     : name.ends_with(".js")  ? "text/javascript"
                                              : "application/octet-stream";
  gchar* content = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (name.find("..") != std::string::npos ||
      !g_file_get_contents((static_cast<const char*>(folder) + name).c_str(), &content, &length,
                           &error)) {
    if (!error) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(content, length, g_free);
  webkit_uri_scheme_request_finish(request, stream, length, type);
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s UI_FOLDER\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "bare", serve, argv[1],
                                         nullptr);

  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  WebKitUserScript* bridge =
      webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, bridge);
  webkit_user_script_unref(bridge);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare WebKit");
  gtk_window_set_default_size(GTK_WINDOW(window), 560, 380);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", scripts, nullptr));
  g_object_unref(scripts);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://home/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
