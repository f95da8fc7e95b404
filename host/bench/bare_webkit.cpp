// The baseline for the cold-start benchmark: a bare WebKitGTK window that
// serves the same UI files straight from a folder (no compression, no bridge,
// no policy) and reports when the page has loaded.
// usage: host_bare_webkit UI_DIR
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

// The folder all requests are served from, set once in main before the page loads.
std::string g_root;

// Matches by case-sensitive suffix over a smaller set of types than the embedded table, defaulting
// to octet-stream.
const char* type_for(const std::string& path) {
  auto ends = [&](const char* ext) {
    const std::string e(ext);
    return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".mp3")) return "audio/mpeg";
  return "application/octet-stream";
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  std::string file = g_root + path;
  // The request path is appended to the root as it stands. Anything that is not a regular file
  // falls back to index.html, so in-app routes still load the page.
  if (!g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) file = g_root + "/index.html";
  gchar* data = nullptr;
  gsize size = 0;
  // Reached only when the chosen file cannot be read, for example when index.html itself is
  // absent.
  if (!g_file_get_contents(file.c_str(), &data, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream frees the data with g_free when it is released. Dropping our reference after
  // finishing leaves the request holding it.
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type_for(file));
  g_object_unref(stream);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // Only the finished event is reported. The flush makes the line reach the benchmark immediately.
  if (event == WEBKIT_LOAD_FINISHED) {
    std::fprintf(stderr, "bare: page loaded\n");
    std::fflush(stderr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A missing display makes gtk_init_check fail, and that gets the same message as a wrong
  // argument count.
  if (argc != 2 || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "usage: host_bare_webkit UI_DIR (with a display)\n");
    return 1;
  }
  g_root = argv[1];
  WebKitWebContext* context = webkit_web_context_get_default();
  // The scheme is registered on the default context before the view is created, so the first load
  // is already routed to on_request.
  webkit_web_context_register_uri_scheme(context, "bare", on_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1250, 900);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
  // Runs until the window is destroyed, which calls gtk_main_quit.
  gtk_main();
  return 0;
}
