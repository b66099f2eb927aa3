// The shipped settings page in the WebKitGTK shell, served from the program's
// own asset table with its content-security policy: it loads without an
// error, a switch flipped on it reaches settings.json through save_settings
// and comes back to the page as settings-changed, the language switch and the
// search work, a shortcut recorded from key events is stored, and the local
// AI page asks twice on a metered connection before it downloads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/json.h"
#include "core/log.h"
#include "core/shared.h"
#include "island/assets.h"
#include "island/config.h"
#include "island/webview.h"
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

TEST(SettingsPage, LoadsCleanSavesAFlippedSwitchAndARecordedShortcutAndSearchesWithoutAccents) {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) GTEST_SKIP() << "no display (run under scripts/with-display)";
    test::TempEnv env;
    island::AppContext context = island::build_app_context(island::embedded_assets());
    shell::test::RunningGtk gtk(context.page_server());
    ASSERT_EQ(gtk.error, "");
    gtk.shell->set_plugin_policy([&context](std::string_view label, std::string_view ns, std::string_view cmd) {
        return context.allows(label, ns, cmd);
    });
    settings::Settings stored = settings::default_settings();
    stored.language = "en";
    stored.chatProvider = "gemini";
    ASSERT_FALSE(settings::write_settings_file(stored));
    settings::SettingsStore store(stored);
    core::IslandState island;
    NoAppliers appliers;
    const auto rows = settings::save_commands({store, *gtk.shell, island, appliers});
    std::atomic<int> downloads = 0;
    // boot and save_settings as the program answers them, the local AI as
    // not downloaded on a metered connection; the other statuses the pages
    // ask for as a program without those features answers them.
    gtk.shell->set_dispatcher([&rows, &store, &downloads](core::Invocation inv, core::Responder respond) {
        if (inv.command == "boot")
            return respond(core::Json{{"settings", settings::settings_to_value(store.snapshot())}, {"version", "1.0.33"}});
        if (inv.command == "ai_status")
            return respond(core::Json{{"supported", true}, {"ready", false}, {"downloading", false},
                                      {"error", nullptr}, {"need", 4'373'864'997ULL},
                                      {"partial", false}, {"metered", true}, {"enoughMemory", true},
                                      {"memory", 17'179'869'184ULL}, {"device", nullptr}});
        if (inv.command == "ai_download") {
            ++downloads;
            return respond(nullptr);
        }
        for (const auto& row : rows)
            if (row.name == inv.command) return row.handler(inv, std::move(respond));
        respond(nullptr);
    });

    auto spec = island::with_browser_args(island::window_builder("settings", "settings.html"));
    spec.width = 920;
    spec.height = 660;
    spec.init_script = shell::test::kProblemWatch;
    ASSERT_TRUE(gtk.call([&] { return gtk.shell->create_window(spec).has_value(); }));
    ASSERT_TRUE(gtk.wait_loads("settings", 1));

    auto ready = gtk.script("settings", R"(
        for (let i = 0; i < 400 && document.documentElement.dataset.ready !== "1"; i++)
          await new Promise(r => setTimeout(r, 25));
        window.__heard = null;
        await window.__TOVEL_INTERNALS__.listen("settings-changed", p => { window.__heard = p; });
        document.querySelector('.nav-item[data-page="general"]').click();
        for (let i = 0; i < 400 && !document.querySelector('.switch[data-key="hideFullscreen"]'); i++)
          await new Promise(r => setTimeout(r, 25));
        const sw = document.querySelector('.switch[data-key="hideFullscreen"]');
        if (!sw) return "no switch";
        const before = sw.classList.contains("on");
        sw.click();
        return before ? "was on" : "was off";)");
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(*ready, "\"was on\"");

    const auto until = std::chrono::steady_clock::now() + 20s;
    core::Json heard;
    while (std::chrono::steady_clock::now() < until) {
        auto got = gtk.script("settings", "return window.__heard;");
        if (got && *got != "null") {
            heard = core::Json::parse(*got);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(heard.is_object()) << "settings-changed never came back";
    EXPECT_EQ(heard["hideFullscreen"], false);
    const auto written = settings::settings_from_text(test::read_file(core::settings_path()));
    ASSERT_TRUE(written) << written.error();
    EXPECT_FALSE(written->hideFullscreen);
    EXPECT_EQ(written->language, "en");

    // In WebKit too: the language switch relabels the frame, and the search
    // finds a name written with accents from a query typed without them.
    auto searched = gtk.script("settings", R"(
        [...document.querySelectorAll(".seg-opt")].find(b => b.dataset.value === "pt-BR").click();
        for (let i = 0; i < 400 && document.querySelector(".title")?.textContent !== "Geral"; i++)
          await new Promise(r => setTimeout(r, 25));
        const box = document.querySelector(".search-box");
        box.value = "acoes";
        box.dispatchEvent(new Event("input"));
        for (let i = 0; i < 400 && !document.querySelector(".search-hit"); i++)
          await new Promise(r => setTimeout(r, 25));
        return { title: document.querySelector(".title")?.textContent,
                 hits: [...document.querySelectorAll(".search-hit .hit-name")].map(e => e.textContent) };)");
    ASSERT_TRUE(searched) << searched.error();
    const core::Json found = core::Json::parse(*searched);
    EXPECT_EQ(found["title"], "Geral");
    bool named = false;
    for (const auto& hit : found["hits"]) named = named || hit == "A\u00e7\u00f5es no PC";
    EXPECT_TRUE(named) << found.dump();

    // A shortcut recorded from key events as WebKit delivers them to the page.
    auto recorded = gtk.script("settings", R"(
        document.querySelector('.nav-item[data-page="shortcuts"]').click();
        for (let i = 0; i < 400 && !document.querySelector('.shortcut[data-action="openChat"] .key-cap'); i++)
          await new Promise(r => setTimeout(r, 25));
        document.querySelector('.shortcut[data-action="openChat"] .key-cap').click();
        const key = (type, key, code, mods) =>
          window.dispatchEvent(new KeyboardEvent(type, { key, code, bubbles: true, cancelable: true, ...mods }));
        key("keydown", "Control", "ControlLeft", { ctrlKey: true });
        key("keydown", "Alt", "AltLeft", { ctrlKey: true, altKey: true });
        key("keydown", "k", "KeyK", { ctrlKey: true, altKey: true });
        for (let i = 0; i < 400 && document.querySelector(".key-cap.recording"); i++)
          await new Promise(r => setTimeout(r, 25));
        return document.querySelector('.shortcut[data-action="openChat"] .key-cap').textContent;)");
    ASSERT_TRUE(recorded) << recorded.error();
    EXPECT_EQ(*recorded, "\"Ctrl+Alt+K\"");
    bool kept = false;
    for (const auto by = std::chrono::steady_clock::now() + 20s; !kept && std::chrono::steady_clock::now() < by;) {
        const auto now = settings::settings_from_text(test::read_file(core::settings_path()));
        kept = now && now->shortcuts.contains("openChat") && now->shortcuts.at("openChat").keys == "Ctrl+Alt+K";
        if (!kept) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(kept) << "the recorded keys reach settings.json";

    // The local AI page on a metered connection: the first click only asks.
    auto asked = gtk.script("settings", R"(
        document.querySelector('.nav-item[data-page="ai"]').click();
        for (let i = 0; i < 400 && !document.querySelector(".ai-main"); i++)
          await new Promise(r => setTimeout(r, 25));
        const main = document.querySelector(".ai-main");
        const first = main.textContent;
        main.click();
        const second = main.textContent;
        const warning = document.querySelector(".ai-notices .notice")?.textContent;
        main.click();
        return { first, second, warning };)");
    ASSERT_TRUE(asked) << asked.error();
    const auto clicks = core::Json::parse(*asked);
    EXPECT_EQ(clicks["first"], "Baixar a IA do Tovel (4,1 GB)");
    EXPECT_EQ(clicks["second"], "Baixar mesmo assim");
    EXPECT_EQ(clicks["warning"], "Esta conex\u00e3o \u00e9 limitada (roteador do celular ou plano de "
                                 "dados). Baixar 4,1 GB mesmo assim?");
    for (const auto by = std::chrono::steady_clock::now() + 20s;
         downloads == 0 && std::chrono::steady_clock::now() < by;)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(downloads, 1) << "the second click downloads";

    // The chat page: of the four cloud cards only the one in use says so.
    auto in_use = gtk.script("settings", R"(
        document.querySelector('.nav-item[data-page="chat"]').click();
        for (let i = 0; i < 400 && document.querySelectorAll(".chat-cloud").length < 4; i++)
          await new Promise(r => setTimeout(r, 25));
        return [...document.querySelectorAll(".chat-cloud")]
          .filter(card => [...card.querySelectorAll(".chat-chips .chip")]
            .some(c => c.textContent === "Em uso" && c.getClientRects().length > 0))
          .map(card => card.dataset.provider);)");
    ASSERT_TRUE(in_use) << in_use.error();
    EXPECT_EQ(*in_use, "[\"gemini\"]");

    auto problems = gtk.script("settings", "return window.__problems;");
    ASSERT_TRUE(problems) << problems.error();
    EXPECT_EQ(*problems, "[]");
}

}  // namespace
}  // namespace tovel

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return tovel::shell::test::run_beside_gtk([] { return RUN_ALL_TESTS(); });
}
