// The applications and their icons from the desktop entries (GIO) and GTK's
// icon theme. The icon is drawn into a cairo ARGB32 surface, whose bytes are
// premultiplied blue, green, red, alpha on this little-endian machine: the
// layout of a 32-bit DIB.
#include "platform/app_icons.h"

#include <cairo.h>
#include <gdk/gdk.h>
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace tovel::platform {

namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";

template <class T>
using GPtr = std::unique_ptr<T, void (*)(gpointer)>;
template <class T>
GPtr<T> owned(T* p) {
    return GPtr<T>(p, g_object_unref);
}

InstalledApp app_of(GAppInfo* info) {
    const char* id = g_app_info_get_id(info);
    const char* name = g_app_info_get_name(info);
    return InstalledApp{id ? id : "", name ? std::optional<std::string>(name) : std::nullopt};
}

// GTK's thread: the theme's lookup and the drawing.
std::optional<IconBitmap> draw_icon(GIcon* icon, int size) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme) return std::nullopt;
    GtkIconInfo* found =
        gtk_icon_theme_lookup_by_gicon(theme, icon, size, GTK_ICON_LOOKUP_USE_BUILTIN);
    if (!found) return std::nullopt;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gtk_icon_info_load_icon(found, &error);
    g_object_unref(found);
    if (!pixbuf) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    std::optional<IconBitmap> out;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cairo_t* cr = cairo_create(surface);
        gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        IconBitmap bitmap{width, height,
                          std::vector<std::uint8_t>(static_cast<size_t>(width) * height * 4)};
        for (int y = 0; y < height; ++y)
            std::memcpy(bitmap.bgra.data() + static_cast<size_t>(y) * width * 4,
                        data + static_cast<size_t>(y) * stride, static_cast<size_t>(width) * 4);
        out = std::move(bitmap);
    }
    cairo_surface_destroy(surface);
    g_object_unref(pixbuf);
    return out;
}

class GtkAppIcons final : public AppIcons {
  public:
    GtkAppIcons(MainRunner run, std::chrono::milliseconds bound)
        : run_(std::move(run)), bound_(bound) {}

    std::optional<InstalledApp> find(std::string_view id) override {
        std::string file(id);
        if (!file.ends_with(kDesktopSuffix)) file += kDesktopSuffix;
        GDesktopAppInfo* info = g_desktop_app_info_new(file.c_str());
        if (!info) return std::nullopt;
        auto held = owned(info);
        return app_of(G_APP_INFO(info));
    }

    // GIO gives them in no fixed order; by id, so that the first match is the same every time.
    std::optional<std::vector<InstalledApp>> apps() override {
        GList* all = g_app_info_get_all();
        std::vector<InstalledApp> out;
        for (GList* it = all; it; it = it->next) {
            auto* info = G_APP_INFO(it->data);
            if (g_app_info_should_show(info)) out.push_back(app_of(info));
        }
        g_list_free_full(all, g_object_unref);
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        return out;
    }

    std::optional<IconBitmap> icon(const InstalledApp& app, int size) override {
        if (!run_) return std::nullopt;
        GDesktopAppInfo* info = g_desktop_app_info_new(app.id.c_str());
        if (!info) return std::nullopt;
        GIcon* icon = g_app_info_get_icon(G_APP_INFO(info));
        // Held by the task, wherever and whenever it ends (also unrun, when the loop is gone).
        std::shared_ptr<GIcon> held(icon ? G_ICON(g_object_ref(icon)) : nullptr, [](GIcon* i) {
            if (i) g_object_unref(i);
        });
        g_object_unref(info);
        if (!held) return std::nullopt;

        struct Job {
            std::mutex mutex;
            std::condition_variable cv;
            bool done = false;
            std::optional<IconBitmap> bitmap;
        };
        auto job = std::make_shared<Job>();
        const bool queued = run_([job, held, size] {
            auto bitmap = draw_icon(held.get(), size);
            std::lock_guard lock(job->mutex);
            job->bitmap = std::move(bitmap);
            job->done = true;
            job->cv.notify_all();
        });
        if (!queued) return std::nullopt;
        std::unique_lock lock(job->mutex);
        if (!job->cv.wait_for(lock, bound_, [&] { return job->done; })) return std::nullopt;
        return std::move(job->bitmap);
    }

  private:
    MainRunner run_;
    std::chrono::milliseconds bound_;
};

}  // namespace

std::unique_ptr<AppIcons> system_app_icons(MainRunner run_on_main,
                                           std::chrono::milliseconds bound) {
    return std::make_unique<GtkAppIcons>(std::move(run_on_main), bound);
}

}  // namespace tovel::platform
