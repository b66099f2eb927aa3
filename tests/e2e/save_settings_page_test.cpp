// save_settings called from a real page in the WebKitGTK shell: the answer
// reaches the page, settings.json holds the record and every window hears
// settings-changed.
#include <gtest/gtest.h>

#include "core/log.h"
#include "core/shared.h"
#include "settings/file.h"
#include "settings/save.h"
#include "settings/store.h"
#include "settings/testing.h"
#include "shell/gtk/gtk_test_support.h"
#include "support/temp_env.h"

namespace tovel {
namespace {

using namespace std::chrono_literals;

using settings::NoAppliers;

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

TEST(SaveSettingsPage, ACallFromAPageWritesTheFileAndReachesEveryWindow) {
    if (!have_display()) GTEST_SKIP() << "no display (run under scripts/with-display)";
    test::TempEnv env;
    shell::test::RunningGtk gtk;
    ASSERT_EQ(gtk.error, "");
    settings::SettingsStore store(settings::default_settings());
    core::IslandState island;
    NoAppliers appliers;
    const auto rows = settings::save_commands({store, *gtk.shell, island, appliers});
    gtk.shell->set_dispatcher([&rows](core::Invocation inv, core::Responder respond) {
        for (const auto& row : rows)
            if (row.name == inv.command) return row.handler(inv, std::move(respond));
    });
    for (const char* label : {"island", "settings"}) {
        shell::WindowSpec spec;
        spec.label = label;
        spec.url = "index.html";
        spec.kind = shell::WindowKind::own;
        ASSERT_TRUE(gtk.call([&] { return gtk.shell->create_window(std::move(spec)).has_value(); }));
        ASSERT_TRUE(gtk.wait_loads(label, 1));
        ASSERT_TRUE(gtk.script(label, "window.__got = null; window.__TOVEL_INTERNALS__.listen('settings-changed', "
                                      "p => { window.__got = p; }); return true;"));
    }

    settings::Settings page = settings::default_settings();
    page.theme = "dark";
    page.otherKeys["recipes"] = core::Json::array({1, 2});
    const std::string record = settings::settings_to_value(page).dump();
    auto answer = gtk.script("settings", "return await window.__TOVEL_INTERNALS__.invoke('save_settings', {settings: " +
                                             record + "});");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "null");

    EXPECT_EQ(settings::settings_from_text(test::read_file(core::settings_path())), page);
    for (const char* label : {"island", "settings"}) {
        SCOPED_TRACE(label);
        std::string heard;
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            auto got = gtk.script(label, "return window.__got;");
            if (got && *got != "null") {
                heard = *got;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        auto value = core::parse_json(heard);
        ASSERT_TRUE(value) << heard;
        EXPECT_EQ(settings::settings_from_json_value(*value), page);
    }
}

}  // namespace
}  // namespace tovel

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return tovel::shell::test::run_beside_gtk([] { return RUN_ALL_TESTS(); });
}
