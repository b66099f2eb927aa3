#include "setup/folder_dialog.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>

namespace tovel::setup {

namespace {

using Done = std::function<void(std::optional<std::filesystem::path>)>;

// The program's window with that X window id, for the dialog to be modal for.
GtkWindow* window_of(std::uint64_t xid) {
    if (xid == 0) return nullptr;
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l && !found; l = l->next) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(l->data));
        if (gdk && GDK_IS_X11_WINDOW(gdk) && gdk_x11_window_get_xid(gdk) == xid)
            found = GTK_WINDOW(l->data);
    }
    g_list_free(windows);
    return found;
}

class GtkFolderDialog : public FolderDialog {
  public:
    void pick(const std::filesystem::path& start, const std::string& title, std::uint64_t owner,
              Done done) override {
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(title.c_str(), window_of(owner),
                                        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        if (!dialog) return done(std::nullopt);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        // Folders of the file system only, as the install needs a real path.
        gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
        // A start folder that does not exist leaves the dialog where it likes.
        if (!start.empty())
            (void)gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
        g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Done(std::move(done)));
        // Through the desktop's portal where there is one (the toolkit falls back
        // to its own dialog without). The toolkit reads the switch once, at the
        // first dialog; it is gone again before any program is started from here.
        const bool set = !std::getenv("GTK_USE_PORTAL") && ::setenv("GTK_USE_PORTAL", "1", 0) == 0;
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        if (set) ::unsetenv("GTK_USE_PORTAL");
    }

  private:
    static void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        std::optional<std::filesystem::path> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                if (*file) chosen = std::filesystem::path(file);
                g_free(file);
            }
        }
        g_object_unref(dialog);
        (*done)(std::move(chosen));
    }
};

}  // namespace

std::unique_ptr<FolderDialog> gtk_folder_dialog() { return std::make_unique<GtkFolderDialog>(); }

}  // namespace tovel::setup
