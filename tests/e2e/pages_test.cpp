// Real pages in the GTK shell, served from an asset table with the program's
// content-security policy: what the policy blocks, what a lost web process
// does, and the microphone of the program's own pages.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "island/assets.h"
#include "island/config.h"
#include "island/webview.h"
#include "settings/settings.h"
#include "shell/gtk/gtk_test_support.h"
#include "shell/shell.h"
#include "support/temp_env.h"

namespace tovel::island {
const AssetTable& test_assets();
}

namespace tovel {
namespace {

using shell::test::RunningGtk;

class Pages : public ::testing::Test {
protected:
    void SetUp() override {
        const char* d = std::getenv("DISPLAY");
        if (!d || !*d) GTEST_SKIP() << "no display (run under scripts/with-display)";
        context.emplace(island::build_app_context(assets()));
        gtk = std::make_unique<RunningGtk>(context->page_server());
        ASSERT_EQ(gtk->error, "");
    }
    void open(const std::string& label, const std::string& page, std::string init_script = {},
              int width = 300, int height = 200) {
        auto spec = island::with_browser_args(island::window_builder(label, page));
        spec.width = width;
        spec.height = height;
        spec.init_script = std::move(init_script);
        int before = gtk->load_count(label);
        auto r = gtk->call([&] { return gtk->shell->create_window(spec); });
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(gtk->wait_loads(label, before + 1));
    }
    core::Json eval(const std::string& label, const std::string& body) {
        auto r = gtk->script(label, body);
        EXPECT_TRUE(r) << r.error();
        return r ? core::Json::parse(*r) : core::Json();
    }

    test::TempEnv env;
    test::ScopedEnv mock_devices{"TOVEL_MOCK_CAPTURE", "1"};  // a microphone without hardware
    virtual const island::AssetTable& assets() { return island::test_assets(); }

    std::optional<island::AppContext> context;
    std::unique_ptr<RunningGtk> gtk;
};

TEST_F(Pages, ThePolicyBlocksInlineAndRemoteScriptsButNotOwnOnesOrRemoteImages) {
    open("island", "csp.html",
         "document.addEventListener('securitypolicyviolation', e => "
         "(window.__violations = window.__violations || []).push(e.effectiveDirective + ' ' + e.blockedURI));");
    auto seen = eval("island", R"(
        for (let i = 0; i < 200 && !window.ownRan; i++) await new Promise(r => setTimeout(r, 25));
        let fetched = "allowed";
        try { await fetch("https://api.example.invalid/data"); } catch (e) { fetched = "refused"; }
        await new Promise(r => setTimeout(r, 50));
        return { own: !!window.ownRan, inline: window.inlineRan === true, evalError: window.evalError || null,
                 fetched, violations: window.__violations || [] };)");
    EXPECT_EQ(seen["own"], true);
    EXPECT_EQ(seen["inline"], false);
    EXPECT_EQ(seen["evalError"], "EvalError");
    EXPECT_EQ(seen["fetched"], "refused");
    std::string all = seen["violations"].dump();
    EXPECT_NE(all.find("script-src-elem inline"), std::string::npos) << all;
    EXPECT_NE(all.find("script-src-elem https://cdn.example.invalid/remote.js"), std::string::npos) << all;
    EXPECT_NE(all.find("connect-src https://api.example.invalid/data"), std::string::npos) << all;
    EXPECT_EQ(all.find("img-src"), std::string::npos) << all;
}

TEST_F(Pages, AKilledWebProcessReloadsThePage) {
    open("island", "index.html");
    gtk->call([&] { island::watch_webview_process(*gtk->shell, "island", {}); });
    int before = gtk->load_count("island");
    auto killed = gtk->call([&] { return gtk->shell->terminate_web_process("island"); });
    ASSERT_TRUE(killed) << killed.error();
    ASSERT_TRUE(gtk->wait_loads("island", before + 1));
    auto lines = test::read_lines(core::local_dir() / "tovel.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(20), "webview: island lost a process (kind 1)");
    EXPECT_EQ(lines[1].substr(20), "webview: island page loaded again");
    auto alive = eval("island", "return typeof window.__TOVEL_INTERNALS__;");
    EXPECT_EQ(alive, "object");
}

TEST_F(Pages, TheIslandsOwnPagesGetTheMicrophoneWithoutAPrompt) {
    open("island", "index.html");
    open("settings", "index.html");
    gtk->call([&] { island::allow_own_microphone(*gtk->shell); });
    const std::string ask = R"(
        try {
          const s = await navigator.mediaDevices.getUserMedia({ audio: true });
          s.getTracks().forEach(t => t.stop());
          return "granted";
        } catch (e) { return e.name; })";
    EXPECT_EQ(eval("island", ask), "granted");
    EXPECT_NE(eval("settings", ask), "granted");  // no handler there: the engine's own answer
}

// The page engine's test page from the front-end build, in the engine that
// ships here: it must load and run without errors under the real policy.
class BuiltPages : public Pages {
protected:
    const island::AssetTable& assets() override { return island::embedded_assets(); }
};

TEST_F(BuiltPages, TheEngineTestPageRunsWithoutErrors) {
    if (!island::find_record(island::embedded_assets(), "/test-page.html")) {
        GTEST_SKIP() << "the front-end build holds no test page";
    }
    open("island", "test-page.html",
         "window.__problems = [];"
         "addEventListener('error', e => __problems.push('error ' + e.message));"
         "addEventListener('unhandledrejection', e => __problems.push('rejection ' + e.reason));"
         "document.addEventListener('securitypolicyviolation', e => "
         "__problems.push('policy ' + e.effectiveDirective + ' ' + e.blockedURI));"
         "const origError = console.error;"
         "console.error = (...a) => { __problems.push('console ' + a.join(' ')); origError(...a); };");
    auto seen = eval("island", R"(
        for (let i = 0; i < 200 && document.documentElement.dataset.ready !== "1"; i++)
          await new Promise(r => setTimeout(r, 25));
        await new Promise(r => setTimeout(r, 100));
        return { ready: document.documentElement.dataset.ready === "1", inside: !!window.__TOVEL_INTERNALS__,
                 problems: window.__problems };)");
    EXPECT_EQ(seen["ready"], true);
    EXPECT_EQ(seen["inside"], true);
    EXPECT_EQ(seen["problems"], core::Json::array()) << seen["problems"].dump();
}

// The page cases that Chromium runs through playwright (app/web/test/cases),
// here run by the test page's own runner in the engine users have: one test
// per group, each case on a fresh load of the page opened for it, in a
// window as large as the Chromium runs' viewport.
constexpr std::array kCaseGroups{"press", "hover", "wheel", "scroll bars", "pills", "theme marks"};

class WebKitCases : public BuiltPages, public ::testing::WithParamInterface<const char*> {
protected:
    // The shell reports a load as finished before the page's module scripts
    // have run; the load event comes after them.
    core::Json eval_loaded(const std::string& body) {
        return eval(
            "island",
            "if (document.readyState !== 'complete')"
            "  await new Promise((loaded) => addEventListener('load', loaded, { once: true }));" +
                body);
    }
};

TEST_P(WebKitCases, PassAsInChromium) {
    if (!island::find_record(island::embedded_assets(), "/test-page.html")) {
        GTEST_SKIP() << "the front-end build holds no test page";
    }
    open("island", "test-page.html", {}, 900, 700);
    const core::Json groups = eval_loaded("return window.pageCases;");
    ASSERT_TRUE(groups.is_object()) << groups.dump();
    std::vector<std::string> known;
    for (const auto& [group, names] : groups.items()) known.push_back(group);
    EXPECT_EQ(known, std::vector<std::string>(kCaseGroups.begin(), kCaseGroups.end()))
        << "every group of shared cases runs here";
    const std::string group = GetParam();
    ASSERT_TRUE(groups.contains(group));
    const core::Json& names = groups[group];
    ASSERT_FALSE(names.empty());
    std::string query_group = group;
    for (size_t at; (at = query_group.find(' ')) != std::string::npos;)
        query_group.replace(at, 1, "%20");
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string url =
            shell::page_url("test-page.html?case=" + query_group + "/" + std::to_string(i));
        const int before = gtk->load_count("island");
        auto went = gtk->call([&] { return gtk->shell->navigate("island", url); });
        ASSERT_TRUE(went) << went.error();
        ASSERT_TRUE(gtk->wait_loads("island", before + 1)) << url;
        const core::Json result = eval_loaded(
            "return window.runPageCase ? await window.runPageCase()"
            " : { name: '', error: 'the page has no case runner' };");
        EXPECT_EQ(result["name"], names[i]);
        const core::Json& error = result["error"];
        EXPECT_TRUE(error.is_null())
            << names[i].get<std::string>() << "\n"
            << (error.is_string() ? error.get<std::string>() : result.dump());
    }
}

INSTANTIATE_TEST_SUITE_P(Groups, WebKitCases, ::testing::ValuesIn(kCaseGroups),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

// The pages' copy of the settings defaults, a JSON file of the page engine:
// the native record's defaults key by key and value by value, less the
// desktop companion's place, which only the native side keeps, plus the
// three lists that only the pages use.
TEST(PageSettingsDefaults, AreTheNativeDefaultsLessTheCompanionsPlacePlusThePagesOwnLists) {
    const char* path = TOVEL_WEB_SOURCE "/src/engine/settings_defaults.json";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    const core::Json page = core::Json::parse(in, nullptr, false);
    ASSERT_TRUE(page.is_object()) << path;

    core::Json expected = settings::settings_to_value(settings::default_settings());
    ASSERT_EQ(expected.erase("desktopTovel"), 1u);
    for (const char* key : {"recipes", "facts", "priorityDismissed"})
        expected[key] = core::Json::array();

    for (const auto& [key, value] : expected.items()) {
        if (!page.contains(key)) {
            ADD_FAILURE() << "the pages lack " << key;
        } else {
            EXPECT_EQ(page[key], value) << key;
        }
    }
    for (const auto& [key, value] : page.items()) {
        EXPECT_TRUE(expected.contains(key))
            << "the pages hold " << key << ", which the record does not";
    }
    if (HasFailure())
        std::cerr << "the defaults the pages should hold:\n" << expected.dump(2) << "\n";
}

}  // namespace
}  // namespace tovel

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return tovel::shell::test::run_beside_gtk([] { return RUN_ALL_TESTS(); });
}
