// A small drag source for the drop tests: a 200 × 200 window at (0, 0) that
// drags files ("files PATH...", as text/uri-list) or text ("text WORDS", as
// text/plain only). It prints "ready" once shown, "begin" when a drag starts
// and "end ok" or "end failed" when it ends, each on a line of its own.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_items;
bool g_files = true;

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    if (g_files) {
        std::vector<gchar*> uris;
        for (const auto& p : g_items)
            uris.push_back(g_filename_to_uri(p.c_str(), nullptr, nullptr));
        uris.push_back(nullptr);
        gtk_selection_data_set_uris(data, uris.data());
        for (gchar* u : uris) g_free(u);
    } else {
        std::string text;
        for (const auto& w : g_items) text += (text.empty() ? "" : " ") + w;
        gtk_selection_data_set_text(data, text.c_str(), -1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) return 2;
    g_files = std::string(argv[1]) == "files";
    for (int i = 2; i < argc; ++i) g_items.emplace_back(argv[i]);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry entry{const_cast<gchar*>(g_files ? "text/uri-list" : "text/plain"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &entry, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), nullptr);
    g_signal_connect(box, "drag-begin",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { say("begin"); }),
                     nullptr);
    g_signal_connect(
        box, "drag-failed",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) -> gboolean {
            say("end failed");
            return TRUE;
        }),
        nullptr);
    g_signal_connect(box, "drag-end",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { say("end"); }),
                     nullptr);
    g_signal_connect(window, "map-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         say("ready");
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
