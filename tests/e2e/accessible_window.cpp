// A pretend GTK 3 app for the accessibility tests: a form with buttons
// (Salvar, Salvar como, Não salvar; two OK, the first insensitive), a check
// box, a password entry, an entry, a text view, a combo box, two tabs and a
// scrolled list; with "calc" as its second argument a calculator whose keys
// carry the ids num0Button ... equalButton instead, with "editor" one text view. It prints "ready"
// once shown and a line for each change: "clicked <label>", "toggled <label> on|off", "text
// <name>=<text>" (line breaks as \n), "page <tab>", "selected <row>". It ends with its standard
// input.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string escaped(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n')
            out += "\\n";
        else if (*p == '\r')
            out += "\\r";
        else
            out += *p;
    }
    return out;
}

void name_it(GtkWidget* w, const char* name) {
    atk_object_set_name(gtk_widget_get_accessible(w), name);
}

GtkWidget* button(GtkWidget* box, const char* label, const char* said) {
    GtkWidget* b = gtk_button_new_with_label(label);
    g_signal_connect_data(
        b, "clicked", G_CALLBACK(+[](GtkButton*, gpointer said) {
            say(std::string("clicked ") + static_cast<char*>(said));
        }),
        g_strdup(said), reinterpret_cast<GClosureNotify>(+[](gpointer p, GClosure*) { g_free(p); }),
        GConnectFlags(0));
    gtk_box_pack_start(GTK_BOX(box), b, FALSE, FALSE, 0);
    return b;
}

void report_text(GtkWidget* w, const char* name, const char* text) {
    (void)w;
    say(std::string("text ") + name + "=" + escaped(text));
}

void report_buffer(GtkTextBuffer* b, gpointer name) {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(b, &start, &end);
    gchar* text = gtk_text_buffer_get_text(b, &start, &end, FALSE);
    report_text(nullptr, static_cast<const char*>(name), text);
    g_free(text);
}

void build_form(GtkWidget* window) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
    button(row, "Salvar", "Salvar");
    button(row, "Salvar como", "Salvar como");
    button(row, "Não salvar", "Não salvar");
    gtk_widget_set_sensitive(button(row, "OK", "OK 1"), FALSE);
    button(row, "OK", "OK 2");

    GtkWidget* check = gtk_check_button_new_with_label("Lembrar de mim");
    g_signal_connect(check, "toggled", G_CALLBACK(+[](GtkToggleButton* t, gpointer) {
                         say(std::string("toggled Lembrar de mim ") +
                             (gtk_toggle_button_get_active(t) ? "on" : "off"));
                     }),
                     nullptr);
    gtk_box_pack_start(GTK_BOX(box), check, FALSE, FALSE, 0);

    GtkWidget* password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    gtk_entry_set_text(GTK_ENTRY(password), "segredo");
    name_it(password, "Senha");
    gtk_box_pack_start(GTK_BOX(box), password, FALSE, FALSE, 0);

    GtkWidget* entry = gtk_entry_new();
    name_it(entry, "Nome");
    g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) {
                         report_text(GTK_WIDGET(e), "Nome", gtk_entry_get_text(GTK_ENTRY(e)));
                     }),
                     nullptr);
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);

    GtkWidget* view = gtk_text_view_new();
    name_it(view, "Notas");
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_text_buffer_set_text(buffer, "primeira linha\nsegunda linha", -1);
    g_signal_connect(buffer, "changed", G_CALLBACK(report_buffer), const_cast<char*>("Notas"));
    gtk_widget_set_size_request(view, 300, 60);
    gtk_box_pack_start(GTK_BOX(box), view, FALSE, FALSE, 0);

    GtkWidget* combo = gtk_combo_box_text_new();
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), "Azul");
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), "Verde");
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
    name_it(combo, "Cor");
    gtk_box_pack_start(GTK_BOX(box), combo, FALSE, FALSE, 0);

    GtkWidget* tabs = gtk_notebook_new();
    for (const char* tab : {"Geral", "Avançado"})
        gtk_notebook_append_page(GTK_NOTEBOOK(tabs), gtk_label_new(tab), gtk_label_new(tab));
    g_signal_connect(tabs, "switch-page",
                     G_CALLBACK(+[](GtkNotebook* n, GtkWidget* page, guint, gpointer) {
                         say(std::string("page ") + gtk_notebook_get_tab_label_text(n, page));
                     }),
                     nullptr);
    gtk_box_pack_start(GTK_BOX(box), tabs, FALSE, FALSE, 0);

    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_size_request(scrolled, 200, 80);
    GtkWidget* list = gtk_list_box_new();
    for (int i = 1; i <= 30; ++i) {
        const std::string label = "Item " + std::to_string(i);
        GtkWidget* r = gtk_list_box_row_new();
        gtk_container_add(GTK_CONTAINER(r), gtk_label_new(label.c_str()));
        name_it(r, label.c_str());
        gtk_list_box_insert(GTK_LIST_BOX(list), r, -1);
    }
    g_signal_connect(
        list, "row-selected", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow* row, gpointer) {
            if (!row) return;
            say("selected Item " + std::to_string(gtk_list_box_row_get_index(row) + 1));
        }),
        nullptr);
    gtk_container_add(GTK_CONTAINER(scrolled), list);
    gtk_box_pack_start(GTK_BOX(box), scrolled, FALSE, FALSE, 0);
    // Typing goes to the name first.
    gtk_widget_grab_focus(entry);
}

// One text view and nothing else, as a plain editor.
void build_editor(GtkWidget* window) {
    GtkWidget* view = gtk_text_view_new();
    name_it(view, "Documento");
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_text_buffer_set_text(buffer, "abc", -1);
    g_signal_connect(buffer, "changed", G_CALLBACK(report_buffer), const_cast<char*>("Documento"));
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_grab_focus(view);
}

void build_calculator(GtkWidget* window) {
    GtkWidget* grid = gtk_grid_new();
    gtk_container_add(GTK_CONTAINER(window), grid);
    const struct {
        const char* label;
        const char* id;
    } keys[] = {{"0", "num0Button"},     {"1", "num1Button"}, {"2", "num2Button"},
                {"3", "num3Button"},     {"4", "num4Button"}, {"5", "num5Button"},
                {"6", "num6Button"},     {"7", "num7Button"}, {"8", "num8Button"},
                {"9", "num9Button"},     {"+", "plusButton"}, {"-", "minusButton"},
                {"×", "multiplyButton"}, {"=", "equalButton"}};
    int n = 0;
    for (const auto& k : keys) {
        GtkWidget* b = gtk_button_new_with_label(k.label);
        atk_object_set_accessible_id(gtk_widget_get_accessible(b), k.id);
        g_signal_connect_data(
            b, "clicked", G_CALLBACK(+[](GtkButton*, gpointer label) {
                say(std::string("key ") + static_cast<char*>(label));
            }),
            g_strdup(k.label),
            reinterpret_cast<GClosureNotify>(+[](gpointer p, GClosure*) { g_free(p); }),
            GConnectFlags(0));
        gtk_grid_attach(GTK_GRID(grid), b, n % 4, n / 4, 1, 1);
        ++n;
    }
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const std::string mode = argc > 2 ? argv[2] : "form";
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "Formulário");
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 420);
    if (mode == "calc")
        build_calculator(window);
    else if (mode == "editor")
        build_editor(window);
    else
        build_form(window);
    g_signal_connect(window, "map-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         say("ready");
                         return FALSE;
                     }),
                     nullptr);
    // Standard input closed: the test is done.
    GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
    g_io_channel_set_encoding(in, nullptr, nullptr);
    // A test that never ends it is outlived by no more than this.
    g_timeout_add_seconds(
        180,
        +[](gpointer) -> gboolean {
            gtk_main_quit();
            return FALSE;
        },
        nullptr);
    g_io_add_watch(
        in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
        +[](GIOChannel* c, GIOCondition, gpointer) -> gboolean {
            gchar buf[64];
            gsize got = 0;
            if (g_io_channel_read_chars(c, buf, sizeof buf, &got, nullptr) != G_IO_STATUS_NORMAL ||
                got == 0) {
                gtk_main_quit();
                return FALSE;
            }
            return TRUE;
        },
        nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
