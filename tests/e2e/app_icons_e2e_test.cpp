// The applications and icons of this machine's seam, over desktop entries and
// a hicolor icon in a temporary XDG_DATA_DIRS, through to the data URL.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "island/app_icon.h"
#include "platform/app_icons.h"
#include "support/temp_env.h"

namespace tovel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kIconSide = 48;

// A 48 px icon: opaque blue on the left half, half-transparent red on the right.
void write_icon(const fs::path& file) {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < kIconSide; ++y)
        for (int x = 0; x < kIconSide; ++x)
            rgba.insert(rgba.end(), x < kIconSide / 2
                                        ? std::initializer_list<std::uint8_t>{0, 0, 255, 255}
                                        : std::initializer_list<std::uint8_t>{255, 0, 0, 128});
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = kIconSide;
    image.format = PNG_FORMAT_RGBA;
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(png_image_write_to_file(&image, file.c_str(), 0, rgba.data(), 0, nullptr));
}

void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

std::string entry(const std::string& name, const std::string& icon, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nExec=true\nName=" + name + "\nIcon=" + icon + "\n" +
           extra;
}

// The GTK thread of the test: a main loop that runs what is queued to it.
class GtkThread {
  public:
    GtkThread() {
        std::promise<void> up;
        thread_ = std::thread([&] {
            context_ = g_main_context_new();
            g_main_context_push_thread_default(context_);
            loop_ = g_main_loop_new(context_, FALSE);
            up.set_value();
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        up.get_future().wait();
    }
    ~GtkThread() {
        // Queued, so that a loop not yet running still sees it.
        run([this] { g_main_loop_quit(loop_); });
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    bool run(std::function<void()> task) {
        auto* held = new std::function<void()>(std::move(task));
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer p) {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
        return true;
    }

  private:
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

class AppIconsE2E : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root = new test::TempEnv;
        const fs::path data = root->root() / "share";
        write_text(data / "applications" / "org.example.Paint.desktop",
                   entry("Paint", "org.example.Paint", "Name[pt_BR]=Pintura\n"));
        write_text(data / "applications" / "org.example.Work.desktop",
                   entry("Work Suite (office)", "org.example.Paint"));
        write_text(data / "applications" / "org.example.Blank.desktop",
                   entry("Blank", "org.example.NoSuchIcon"));
        write_text(data / "applications" / "org.example.Hidden.desktop",
                   entry("Hidden", "x", "NoDisplay=true\n"));
        write_text(
            data / "icons" / "hicolor" / "index.theme",
            "[Icon "
            "Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n");
        write_icon(data / "icons" / "hicolor" / "48x48" / "apps" / "org.example.Paint.png");
        // The image loader tells formats apart by the system's MIME database.
        fs::create_directory_symlink("/usr/share/mime", data / "mime");
        // Before GIO or GTK reads them: only these entries and this theme.
        g_setenv("XDG_DATA_DIRS", data.c_str(), TRUE);
        g_setenv("XDG_DATA_HOME", (root->root() / "home-share").c_str(), TRUE);
        g_setenv("LANGUAGE", "", TRUE);
        g_setenv("LC_ALL", "C.UTF-8", TRUE);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    }
    static void TearDownTestSuite() {
        delete root;
        root = nullptr;
    }

    static test::TempEnv* root;
    GtkThread gtk;
    std::unique_ptr<platform::AppIcons> apps = platform::system_app_icons(
        [this](std::function<void()> t) { return gtk.run(std::move(t)); }, 5s);
};
test::TempEnv* AppIconsE2E::root = nullptr;

TEST_F(AppIconsE2E, EntriesAreFoundByTheirDesktopFileId) {
    auto listed = apps->apps();
    ASSERT_TRUE(listed);
    std::vector<std::string> ids;
    for (const auto& a : *listed) ids.push_back(a.id);
    // Shown entries only, in the same order every time.
    EXPECT_EQ(ids,
              (std::vector<std::string>{"org.example.Blank.desktop", "org.example.Paint.desktop",
                                        "org.example.Work.desktop"}));
    for (const char* id : {"org.example.Paint", "org.example.Paint.desktop"}) {
        auto found = apps->find(id);
        ASSERT_TRUE(found) << id;
        EXPECT_EQ(found->name, "Paint");
    }
    EXPECT_FALSE(apps->find("org.example.Missing"));
}

TEST_F(AppIconsE2E, TheIconIsAPremultipliedBgraBitmap) {
    auto bitmap = apps->icon(*apps->find("org.example.Paint"), island::kAppIconSize);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, kIconSide);
    EXPECT_EQ(bitmap->height, kIconSide);
    ASSERT_EQ(bitmap->bgra.size(), static_cast<size_t>(kIconSide * kIconSide * 4));
    EXPECT_EQ(std::vector<std::uint8_t>(bitmap->bgra.begin(), bitmap->bgra.begin() + 4),
              (std::vector<std::uint8_t>{255, 0, 0, 255}));  // blue
    const size_t right = (kIconSide - 1) * 4;
    EXPECT_EQ(bitmap->bgra[right + 3], 128);
    EXPECT_NEAR(bitmap->bgra[right + 2], 128, 1);  // red, premultiplied
    EXPECT_FALSE(apps->icon(*apps->find("org.example.Blank"), island::kAppIconSize));
}

TEST_F(AppIconsE2E, ANameGivesAnRgbaPngOfTheIconsSize) {
    island::AppIconCache cache;
    auto url = island::app_icon_data_url(*apps, cache, "", "work suite");
    ASSERT_TRUE(url);
    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE(url->starts_with(prefix));
    // Base64 back to bytes, then libpng.
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned bits = 0, value = 0;
    for (char c : url->substr(prefix.size())) {
        if (c == '=') break;
        value = (value << 6) | static_cast<unsigned>(alphabet.find(c));
        if ((bits += 6) >= 8) bytes.push_back(static_cast<char>((value >> (bits -= 8)) & 0xFF));
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
    EXPECT_EQ(image.width, static_cast<png_uint_32>(kIconSide));
    EXPECT_EQ(image.height, static_cast<png_uint_32>(kIconSide));
    const auto* ihdr = reinterpret_cast<const unsigned char*>(bytes.data()) + 16;
    EXPECT_EQ(ihdr[8], 8);                    // bit depth
    EXPECT_EQ(ihdr[9], PNG_COLOR_TYPE_RGBA);  // colour type
    EXPECT_EQ(ihdr[12], PNG_INTERLACE_NONE);
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
    // The straight colours come back.
    EXPECT_EQ(std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + 4),
              (std::vector<std::uint8_t>{0, 0, 255, 255}));
    const size_t right = (kIconSide - 1) * 4;
    EXPECT_NEAR(rgba[right], 255, 2);
    EXPECT_EQ(rgba[right + 3], 128);
    png_image_free(&image);

    EXPECT_FALSE(island::app_icon_data_url(*apps, cache, "", "Blank"));
}

}  // namespace
}  // namespace tovel
