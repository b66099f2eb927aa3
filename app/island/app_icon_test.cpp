#include "island/app_icon.h"

#include <gtest/gtest.h>
#include <png.h>

#include <future>

#include "core/base64.h"
#include "core/runtime.h"
#include "platform/fake/app_icons.h"

namespace tovel::island {
namespace {

using platform::InstalledApp;
using platform::fake::FakeAppIcons;

constexpr std::string_view kPrefix = "data:image/png;base64,";

// The PNG of a data URL read back: width, height, colour type, bit depth, RGBA rows.
struct Decoded {
    png_uint_32 width = 0, height = 0;
    int color = -1, depth = 0;
    std::vector<std::uint8_t> rgba;
};

std::optional<std::string> base64_decode(std::string_view text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0, value = 0;
    for (char c : text) {
        if (c == '=') break;
        const auto at = alphabet.find(c);
        if (at == std::string::npos) return std::nullopt;
        value = (value << 6) | static_cast<unsigned>(at);
        if ((bits += 6) >= 8) out.push_back(static_cast<char>((value >> (bits -= 8)) & 0xFF));
    }
    return out;
}

std::optional<Decoded> read_png(const std::string& url) {
    if (!url.starts_with(kPrefix)) return std::nullopt;
    auto bytes = base64_decode(std::string_view(url).substr(kPrefix.size()));
    if (!bytes) return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes->data(), bytes->size()))
        return std::nullopt;
    Decoded d;
    d.width = image.width;
    d.height = image.height;
    // The header's own fields: the simplified reader converts, so read them raw.
    const auto* ihdr = reinterpret_cast<const unsigned char*>(bytes->data()) + 16;
    d.depth = ihdr[8];
    d.color = ihdr[9];
    image.format = PNG_FORMAT_RGBA;
    d.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, d.rgba.data(), 0, nullptr)) return std::nullopt;
    return d;
}

TEST(BgraToRgba, SwapsAndUndoesThePremultiplication) {
    struct Case {
        const char* what;
        std::array<std::uint8_t, 4> bgra;
        bool has_alpha;
        std::array<std::uint8_t, 4> rgba;
    } cases[] = {
        {"half transparent red", {0, 0, 64, 128}, true, {128, 0, 0, 128}},
        {"rounded to nearest", {10, 20, 30, 100}, true, {77, 51, 26, 100}},
        {"never above 255", {0, 0, 200, 100}, true, {255, 0, 0, 100}},
        {"alpha 1", {0, 1, 0, 1}, true, {0, 255, 0, 1}},
        {"opaque pixels keep their colours", {1, 2, 3, 255}, true, {3, 2, 1, 255}},
        {"clear pixels keep theirs", {5, 6, 7, 0}, true, {7, 6, 5, 0}},
        {"no alpha in the image: opaque", {1, 2, 3, 0}, false, {3, 2, 1, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto out = bgra_to_rgba(c.bgra, c.has_alpha);
        EXPECT_EQ(out, std::vector<std::uint8_t>(c.rgba.begin(), c.rgba.end()));
    }
}

TEST(AppIdCheck, LettersDigitsAndFourMarks) {
    struct Case {
        std::string id;
        bool valid;
    } cases[] = {
        {"Microsoft.WindowsTerminal_8wekyb3d8bbwe!App", true},
        {"org.gnome.Calculator", true},
        {"a", true},
        {std::string(199, 'a'), true},
        {std::string(200, 'a'), false},
        {"", false},
        {".hidden", false},
        {"-flag", false},
        {"two words", false},
        {"a/b", false},
        {"caf\xC3\xA9", false},
        {"semi;colon", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_app_id(c.id), c.valid) << c.id;
}

class AppIconTest : public ::testing::Test {
  protected:
    void SetUp() override {
        apps.add({"org.example.Editor", "Editor"}, FakeAppIcons::filled(2, 3, 0, 0, 64, 128));
        apps.add({"com.teams.Work", "Teams (work or school)"},
                 FakeAppIcons::filled(4, 4, 30, 20, 10, 0));
        apps.add({"org.example.Huge", "Huge"}, FakeAppIcons::filled(600, 600, 0, 0, 0, 255));
        apps.add({"org.example.Nameless", std::nullopt}, FakeAppIcons::filled(1, 1, 0, 0, 0, 255));
        apps.add({"org.example.Listed", "Listed only"}, FakeAppIcons::filled(1, 1, 0, 0, 0, 255),
                 false);
    }
    std::optional<std::string> icon(std::string_view id, std::string_view name) {
        return app_icon_data_url(apps, cache, id, name);
    }
    FakeAppIcons apps;
    AppIconCache cache;
};

TEST_F(AppIconTest, FoundByIdOrNameAsAnRgbaPng) {
    auto url = icon("", "Editor");
    ASSERT_TRUE(url);
    auto png = read_png(*url);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 2u);
    EXPECT_EQ(png->height, 3u);
    EXPECT_EQ(png->depth, 8);
    EXPECT_EQ(png->color, PNG_COLOR_TYPE_RGBA);
    EXPECT_EQ(std::vector<std::uint8_t>(png->rgba.begin(), png->rgba.begin() + 4),
              (std::vector<std::uint8_t>{128, 0, 0, 128}));
    EXPECT_EQ(url->size() % 4, (kPrefix.size()) % 4);  // padded base64

    // No alpha anywhere: opaque.
    auto teams = read_png(icon("", "teams").value());
    ASSERT_TRUE(teams);
    EXPECT_EQ(std::vector<std::uint8_t>(teams->rgba.begin(), teams->rgba.begin() + 4),
              (std::vector<std::uint8_t>{10, 20, 30, 255}));

    struct Case {
        const char* what;
        std::string id, name;
        bool found;
    } cases[] = {
        {"a valid id", "org.example.Editor", "", true},
        {"the name after a blank", "", "  TEAMS ", true},
        {"the name's start is no match", "", "Team", false},
        {"a whole word only", "", "Teams (work", true},
        {"an id not installed falls back to the name", "org.example.None", "Editor", true},
        {"an invalid id is not asked for", "-org.example.Editor", "", false},
        {"an id the shell cannot find by id", "org.example.Listed", "", false},
        {"a blank name", "", "   ", false},
        {"an icon over 512 px", "org.example.Huge", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(icon(c.id, c.name).has_value(), c.found) << c.what;
}

TEST_F(AppIconTest, EveryAnswerIsCachedByIdAndLowerCaseName) {
    EXPECT_EQ(AppIconCache::key("", " Ünïcode X "), "| ünïcode x ");
    ASSERT_TRUE(icon("", "Editor"));
    const auto calls = apps.calls();
    EXPECT_TRUE(icon("", "EDITOR"));  // the same key
    EXPECT_FALSE(icon("", ""));
    const auto after_blank = apps.calls();
    EXPECT_FALSE(icon("", ""));  // a null answer is cached too
    EXPECT_EQ(apps.calls().apps, after_blank.apps);
    EXPECT_EQ(calls.icon, after_blank.icon);
    EXPECT_EQ(calls.apps + 1, after_blank.apps);  // only the blank name searched

    // An application installed later under a failed name stays unknown.
    EXPECT_FALSE(icon("", "Later"));
    apps.add({"org.example.Later", "Later"}, FakeAppIcons::filled(1, 1, 0, 0, 0, 255));
    EXPECT_FALSE(icon("", "Later"));
    // Surrounding blanks make another key, which finds it.
    EXPECT_TRUE(icon("", " Later"));

    // A listing that fails is nothing, cached.
    apps.fail_listing(true);
    EXPECT_FALSE(icon("", "Anything"));
}

TEST_F(AppIconTest, TheCommandAnswersFromTheBlockingPool) {
    core::Runtime runtime;
    auto rows = app_icon_command_rows(apps, cache, runtime);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].runs, core::Runs::task);
    const auto ask = [&](core::Json args) {
        std::promise<core::Reply> answer;
        core::Invocation inv;
        inv.command = "app_icon";
        inv.args = std::move(args);
        rows[0].handler(inv, [&](core::Reply r) { answer.set_value(std::move(r)); });
        auto f = answer.get_future();
        EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return f.get();
    };
    auto found = ask({{"name", "editor"}});
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->get<std::string>().starts_with(kPrefix));
    auto none = ask({{"name", "Nothing here"}});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_null());
    EXPECT_FALSE(ask(core::Json::object()));
    // By name alone: an id is never asked for.
    EXPECT_EQ(apps.calls().find, 0);
}

}  // namespace
}  // namespace tovel::island
