// The yardstick of the cost benchmarks: the least a program that shows a web
// page costs here. One transparent, undecorated window with a transparent
// WebKitWebView in it, as the island's window is made, showing an empty page
// (or the HTML or address given) and nothing else: no shell, no commands, no assets.
//   bare_view [--at X,Y,WxH] [--html HTML | --uri URI]
// Runs until it is ended (SIGTERM).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

gboolean on_term(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    int x = 0, y = 0, width = 800, height = 600;
    std::string html =
        "<!doctype html><html><body style=\"background: transparent\"></body></html>";
    std::string uri;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--at") == 0 &&
            std::sscanf(argv[i + 1], "%d,%d,%dx%d", &x, &y, &width, &height) == 4)
            continue;
        if (std::strcmp(argv[i], "--html") == 0) {
            html = argv[i + 1];
            continue;
        }
        if (std::strcmp(argv[i], "--uri") == 0) {
            uri = argv[i + 1];
            continue;
        }
        std::fprintf(stderr, "usage: bare_view [--at X,Y,WxH] [--html HTML | --uri URI]\n");
        return 2;
    }
    // The engine set up as the program sets it up: its memory-pressure watch off.
    ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare view");
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
        gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_widget_set_size_request(window, width, height);
    gtk_window_move(GTK_WINDOW(window), x, y);
    // The engine's drawing chosen as the program chooses it: without a GPU, no GL at all.
    bool gpu = false;
    for (int node = 128; node < 136 && !gpu; ++node)
        gpu = access(("/dev/dri/renderD" + std::to_string(node)).c_str(), R_OK | W_OK) == 0;
    if (const char* soft = std::getenv("LIBGL_ALWAYS_SOFTWARE");
        soft && *soft && std::strcmp(soft, "0") != 0)
        gpu = false;
    WebKitSettings* settings = webkit_settings_new();
    if (!gpu)
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* web = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(web), &clear);
    gtk_container_add(GTK_CONTAINER(window), web);
    if (uri.empty())
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(web), html.c_str(), nullptr);
    else
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web), uri.c_str());
    gtk_widget_show_all(window);
    g_unix_signal_add(SIGTERM, on_term, nullptr);
    g_unix_signal_add(SIGINT, on_term, nullptr);
    gtk_main();
    return 0;
}
