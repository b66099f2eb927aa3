#include "shell/gtk/password_dialog.h"

#include <string>
#include <utility>

namespace tovel::shell {

namespace {

struct Prompt {
    PasswordDone done;
    std::function<void(GtkWidget*)> gone;
    GtkWidget* entry = nullptr;
    bool answered = false;

    void answer(PasswordAnswer typed) {
        if (answered) return;
        answered = true;
        auto d = std::move(done);
        done = nullptr;
        if (d) d(std::move(typed));
    }
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* p = static_cast<Prompt*>(data);
    if (response == GTK_RESPONSE_OK) {
        p->answer(std::string(gtk_entry_get_text(GTK_ENTRY(p->entry))));
    } else {
        p->answer(std::nullopt);
    }
    // GTK's entry buffer overwrites the text it lets go of.
    gtk_entry_set_text(GTK_ENTRY(p->entry), "");
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_destroy(GtkWidget* dialog, gpointer data) {
    auto* p = static_cast<Prompt*>(data);
    p->answer(std::nullopt);
    if (p->gone) p->gone(dialog);
    delete p;
}

GtkWidget* left_label(const std::string& text) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
    return label;
}

}  // namespace

GtkWidget* open_password_dialog(GtkWindow* owner, const PasswordPromptSpec& spec, PasswordDone done,
                                std::function<void(GtkWidget*)> gone) {
    GtkWidget* dialog = gtk_dialog_new();
    GtkWindow* window = GTK_WINDOW(dialog);
    gtk_window_set_title(window, spec.caption.c_str());
    gtk_window_set_role(window, kPasswordDialogRole);
    gtk_window_set_modal(window, TRUE);
    if (owner) {
        gtk_window_set_transient_for(window, owner);
        gtk_window_set_destroy_with_parent(window, TRUE);
    }
    // The island stays above other windows; its prompt must not fall behind it.
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, FALSE);

    gtk_dialog_add_button(GTK_DIALOG(dialog), spec.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), spec.confirm_label.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

    GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_set_spacing(GTK_BOX(box), 8);
    gtk_box_pack_start(GTK_BOX(box), left_label(spec.message), FALSE, FALSE, 0);
    // Only the signed-in user is offered: the name is shown, not asked.
    GtkWidget* user = left_label(spec.user);
    gtk_widget_set_name(user, "user");
    gtk_box_pack_start(GTK_BOX(box), user, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), left_label(spec.password_label), FALSE, FALSE, 0);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);

    auto* p = new Prompt{std::move(done), std::move(gone), entry};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), p);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), p);
    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(entry);
    gtk_window_present(window);
    return dialog;
}

}  // namespace tovel::shell
