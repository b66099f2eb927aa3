// The benchmark's pretend app: one window titled by its first argument with
// as many push buttons as its second says, in a scrolled list. Prints "ready"
// once shown; ends after 10 minutes at most.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const int count = argc > 2 ? std::atoi(argv[2]) : 2000;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "Muitos");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 600);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    for (int i = 0; i < count; ++i) {
        const std::string label = "Botão " + std::to_string(i + 1);
        gtk_box_pack_start(GTK_BOX(box), gtk_button_new_with_label(label.c_str()), FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(scrolled), box);
    gtk_container_add(GTK_CONTAINER(window), scrolled);
    g_signal_connect(window, "map-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         std::printf("ready\n");
                         std::fflush(stdout);
                         return FALSE;
                     }),
                     nullptr);
    g_timeout_add_seconds(
        600,
        +[](gpointer) -> gboolean {
            gtk_main_quit();
            return FALSE;
        },
        nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
