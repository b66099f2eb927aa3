#include "messaging/whatsapp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/log.h"
#include "support/fake_host.h"
#include "support/temp_env.h"

namespace tovel::whatsapp {
namespace {

using namespace std::chrono_literals;
using core::Json;

// A page row of n characters, all light but the first.
std::vector<std::string> rows(std::size_t n, std::size_t length = 0, char fill = '0') {
    std::vector<std::string> out(n, std::string(length ? length : n, fill));
    out[0][0] = '1';
    return out;
}

struct Feature {
    test::TempEnv env;
    test::FakeHost host;
    bool exists = true;
    std::vector<std::string> navigations, scripts;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    std::vector<Json> sent_files;
    std::shared_ptr<WhatsApp> wa = std::make_shared<WhatsApp>(
        WhatsApp::Parts{host,
                        {[this] { return exists; },
                         [this](std::string_view url) -> std::expected<void, std::string> {
                             navigations.emplace_back(url);
                             return {};
                         },
                         [this](std::string script) -> std::expected<void, std::string> {
                             scripts.push_back(std::move(script));
                             return {};
                         }},
                        [this](std::chrono::milliseconds delay, std::function<void()> step) {
                            timers.emplace_back(delay, step);
                        },
                        [this](Json cmd) { sent_files.push_back(std::move(cmd)); }});

    void post(const Json& message, std::string_view source = kWebUrl) {
        wa->route_wa_message(source, std::string(kMessagePrefix) + message.dump());
    }
    std::vector<test::RecordedEvent> events() {
        host.drain();
        auto e = host.events();
        host.clear_events();
        return e;
    }
    // The log's lines without their time stamps, read and forgotten.
    std::vector<std::string> log() {
        const auto path = core::local_dir() / "tovel.log";
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(20));
        in.close();
        std::filesystem::remove(path);
        return lines;
    }
    Json state() { return wa->wa_state_payload(); }
};

using Lines = std::vector<std::string>;

TEST(WhatsappNavigation, OnlyBlankAndTheWebHostOverHttps) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"about:blank", true},
        {"https://web.whatsapp.com/", true},
        {"https://web.whatsapp.com:8443/some/path?q=1", true},
        {"http://web.whatsapp.com/", false},  // cleartext in the logged-in window
        {"wss://web.whatsapp.com/", false},
        {"about:srcdoc", false},
        {"about:config", false},
        {"https://www.whatsapp.com/", false},
        {"https://web.whatsapp.com.evil.test/", false},
        {"https://evil.test/web.whatsapp.com/", false},
        {"tovel://localhost/index.html", false},
        {"not an address", false},
    };
    for (const auto& c : cases) EXPECT_EQ(wa_navigation_allowed(c.url), c.allowed) << c.url;
}

TEST(WhatsappSwitch, OnAndOffEmptyTheSlotsOnceAndKeepTheEmoji) {
    Feature f;
    EXPECT_EQ(f.state(), (Json{{"state", "off"}}));
    f.wa->apply_whatsapp_setting(false);  // already off
    EXPECT_TRUE(f.navigations.empty());
    EXPECT_TRUE(f.events().empty());

    f.wa->apply_whatsapp_setting(true);
    f.wa->apply_whatsapp_setting(true);
    EXPECT_EQ(f.navigations, Lines{std::string(kWebUrl)});
    auto events = f.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "wa-state");
    EXPECT_EQ(events[0].label, "");  // every window
    EXPECT_EQ(events[0].payload, (Json{{"state", "loading"}}));

    f.post({{"state", "ready"}});
    f.post({{"state", "chats"}, {"chats", Json::array({Json{{"id", "a"}, {"pic", ""}}})}});
    f.post({{"state", "emoji"},
            {"base", "https://web.whatsapp.com/emoji/v1/"},
            {"cats", Json::array()}});
    EXPECT_EQ(f.wa->wa_chats().size(), 1u);
    f.wa->apply_whatsapp_setting(false);
    f.wa->apply_whatsapp_setting(true);
    EXPECT_EQ(f.state(), (Json{{"state", "loading"}}));
    EXPECT_EQ(f.wa->wa_chats(), Json::array());
    EXPECT_EQ(f.wa->wa_emoji(),
              (Json{{"base", "https://web.whatsapp.com/emoji/v1/"}, {"cats", Json::array()}}));
    EXPECT_EQ(f.navigations, (Lines{std::string(kWebUrl), "about:blank", std::string(kWebUrl)}));
}

TEST(WhatsappSwitch, WithoutTheWindowTheFlagChangesAndNothingElse) {
    Feature f;
    f.exists = false;
    f.wa->apply_whatsapp_setting(true);
    EXPECT_TRUE(f.navigations.empty());
    EXPECT_TRUE(f.events().empty());
    EXPECT_EQ(f.wa->wa_action("retry").error(), "noWindow");
    EXPECT_EQ(f.wa->wa_ask(Json{{"do", "open"}}).error(), "noWindow");
}

TEST(WhatsappActions, OrderOfChecksAndWhatEachRuns) {
    Feature f;
    EXPECT_EQ(f.wa->wa_action("retry").error(), "off");
    EXPECT_EQ(f.wa->wa_ask(Json{{"do", "open"}}).error(), "off");
    f.wa->apply_whatsapp_setting(true);
    f.events();
    EXPECT_EQ(f.wa->wa_action("Open").error(), "badAction");
    ASSERT_TRUE(f.wa->wa_action("reloadQr"));
    ASSERT_TRUE(f.wa->wa_action("logout"));
    EXPECT_EQ(f.scripts, (Lines{"window.__tovelWa && window.__tovelWa.reloadQr()",
                                "window.__tovelWa && window.__tovelWa.logout()"}));
    f.scripts.clear();
    for (const Json& bad : {Json{{"do", "Open"}}, Json{{"do", 1}}, Json::array({"open"}), Json(),
                            Json{{"x", "open"}}})
        EXPECT_EQ(f.wa->wa_ask(bad).error(), "badAction") << bad.dump();
    ASSERT_TRUE(f.wa->wa_ask(Json{{"do", "open"}, {"chat", "a@c.us"}, {"read", true}}));
    EXPECT_EQ(
        f.scripts,
        Lines{
            R"(window.__tovelWa && window.__tovelWa.cmd({"do":"open","chat":"a@c.us","read":true}))"});
    // Files and big media go to the sending task, at once, even for a path that does not exist.
    ASSERT_TRUE(f.wa->wa_ask(Json{{"do", "sendFile"}, {"path", "/no/such/file"}}));
    ASSERT_TRUE(f.wa->wa_ask(Json{{"do", "sendMedia"}, {"data", std::string(1'048'577, 'A')}}));
    ASSERT_TRUE(f.wa->wa_ask(Json{{"do", "sendMedia"}, {"data", std::string(1'048'576, 'A')}}));
    EXPECT_EQ(f.sent_files.size(), 2u);
    EXPECT_EQ(f.scripts.size(), 2u);
}

TEST(WhatsappRouter, WhatIsNotTheBridgesFromThePageIsDroppedSilently) {
    Feature f;
    f.wa->apply_whatsapp_setting(true);
    f.events();
    f.log();
    f.post({{"state", "ready"}}, "about:blank");
    f.post({{"state", "ready"}}, "https://web.whatsapp.co");
    f.post({{"state", "ready"}}, "https://evil.test/?https://web.whatsapp.com/");
    for (const char* text :
         {"tovelWa:", "tovelWa:{", "tovelWa:[{\"state\":\"ready\"}]", "tovelWa:{\"state\":1}",
          "tovelWa:\"ready\"", "tovelwa:{\"state\":\"ready\"}", "{\"state\":\"ready\"}",
          "tovelWa:{\"state\":\"unknownKind\"}",
          // A lone surrogate's escape is no text: the bridge posts U+FFFD instead.
          "tovelWa:{\"state\":\"note\",\"text\":\"\\ud83d\"}"})
        f.wa->route_wa_message(kWebUrl, text);
    EXPECT_TRUE(f.events().empty());
    EXPECT_TRUE(f.log().empty());
    EXPECT_EQ(f.state(), (Json{{"state", "loading"}}));
}

TEST(WhatsappRouter, ConnectionStatesAreCheckedStoredAndLoggedOnce) {
    Feature f;
    f.post({{"state", "hello"}, {"seen", "hidden"}});
    f.post({{"state", "hello"}});
    f.post({{"state", "qr"}, {"qr", rows(21)}});  // off: dropped
    EXPECT_TRUE(f.events().empty());
    EXPECT_EQ(f.log(), (Lines{"whatsapp: page script running (hidden)",
                              "whatsapp: page script running (?)"}));

    f.wa->apply_whatsapp_setting(true);
    f.events();
    auto bad_rows = rows(21);
    bad_rows[3] = std::string(20, '0');
    auto two = rows(21);
    two[5][5] = '2';
    for (const Json& qr :
         {Json(rows(20)), Json(bad_rows), Json(two), Json(rows(178)), Json("0101")})
        f.post({{"state", "qr"}, {"qr", qr}});
    EXPECT_TRUE(f.events().empty());
    EXPECT_EQ(f.state(), (Json{{"state", "loading"}}));

    auto second = rows(25);
    second[1][1] = '1';
    f.post({{"state", "qr"}, {"qr", rows(25)}, {"extra", 1}});
    f.post({{"state", "qr"}, {"qr", second}});
    auto events = f.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload, (Json{{"state", "qr"}, {"qr", rows(25)}}));
    EXPECT_EQ(events[1].payload, (Json{{"state", "qr"}, {"qr", second}}));

    const struct {
        Json progress;
        int stored;
    } syncs[] = {{150, 100}, {-5, 0}, {42.5, 0}, {42, 42}, {"7", 0}, {Json(), 0}};
    for (const auto& s : syncs) {
        Json m{{"state", "syncing"}};
        if (!s.progress.is_null()) m["progress"] = s.progress;
        f.post(m);
        EXPECT_EQ(f.state(), (Json{{"state", "syncing"}, {"progress", s.stored}}))
            << s.progress.dump();
    }
    f.post({{"state", "ready"}});
    EXPECT_EQ(f.events().size(), 7u);
    EXPECT_EQ(f.log(), (Lines{"whatsapp: qr", "whatsapp: syncing", "whatsapp: ready"}));
}

TEST(WhatsappRouter, ALogoutMarksOnlyTheNextCode) {
    Feature f;
    f.wa->apply_whatsapp_setting(true);
    ASSERT_TRUE(f.wa->wa_action("logout"));
    f.post({{"state", "qr"}, {"qr", rows(21)}});
    EXPECT_EQ(f.state(), (Json{{"state", "qr"}, {"qr", rows(21)}, {"byUser", true}}));
    f.post({{"state", "qr"}, {"qr", rows(21)}});
    EXPECT_EQ(f.state(), (Json{{"state", "qr"}, {"qr", rows(21)}}));
    ASSERT_TRUE(f.wa->wa_action("logout"));
    f.post({{"state", "qrExpired"}, {"qr", rows(21)}});
    EXPECT_EQ(f.state(), (Json{{"state", "qrExpired"}, {"byUser", true}}));
}

TEST(WhatsappRouter, PhotosThumbsAndPayloadLimits) {
    Feature f;
    f.wa->apply_whatsapp_setting(true);
    f.events();
    f.log();
    const std::string good = "https://pps.whatsapp.net/v/t61/a.jpg",
                      glued = "https://ppswhatsapp.net/a.jpg";
    f.post(
        {{"state", "chats"},
         {"chats", Json::array({Json{{"id", "1"}, {"pic", good}}, Json{{"id", "2"}, {"pic", glued}},
                                Json{{"id", "3"}, {"pic", "http://pps.whatsapp.net/a.jpg"}},
                                Json{{"id", "4"}, {"pic", 7}},
                                Json{{"id", "5"}, {"pic", "https://whatsapp.net/x"}}})}});
    auto events = f.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "wa-chats");
    EXPECT_EQ(events[0].label, "island");
    Json pics = Json::array();
    for (const auto& c : events[0].payload) pics.push_back(c["pic"]);
    EXPECT_EQ(pics, Json::array({good, "", "", "", "https://whatsapp.net/x"}));
    EXPECT_EQ(f.wa->wa_chats(), events[0].payload);

    f.post({{"state", "profile"},
            {"members", Json::array({Json{{"id", "m"}, {"pic", glued}}})},
            {"media",
             Json::array({Json{{"thumb", "data:image/png;base64,AAAA"}}, Json{{"thumb", ""}}})},
            {"docs", Json::array()},
            {"links", Json::array()},
            {"starred", Json::array()}});
    f.post({{"state", "profile"}, {"members", Json::array()}});  // lists missing: dropped
    f.post({{"state", "msgs"},
            {"msgs", Json::array({Json{{"id", "a"}, {"thumb", "data:image/png;base64,AAAA"}},
                                  Json{{"id", "b"}, {"thumb", ""}},
                                  Json{{"id", "c"}, {"thumb", "data:image/jpeg;base64,/9j/"}}})}});
    f.post({{"state", "msgs"}, {"msgs", Json::array()}, {"pic", glued}});
    f.post({{"state", "msgs"}, {"msgs", Json(std::vector<int>(401, 0))}});
    f.post({{"state", "media"}, {"mime", "image/jpeg"}, {"data", std::string(37'748'737, 'A')}});
    f.post({{"state", "media"}, {"mime", "image/jpeg"}, {"data", ""}});
    f.post({{"state", "media"}, {"mime", "audio/ogg; codecs=opus"}, {"data", "QUJD+/=="}});
    f.post({{"state", "media"}, {"mime", "image/jpeg"}, {"data", "not base64!"}});
    f.post({{"state", "media"}, {"mime", "image\njpeg"}, {"data", ""}});
    f.post({{"state", "preview"}, {"msg", ""}, {"data", ""}});
    f.post({{"state", "callEnd"}, {"id", "c1"}, {"pic", glued}});
    events = f.events();
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.event);
    EXPECT_EQ(names,
              (Lines{"wa-profile", "wa-msgs", "wa-msgs", "wa-media", "wa-media", "wa-call-end"}));
    EXPECT_EQ(events[0].payload["members"][0]["pic"], "");
    EXPECT_EQ(events[0].payload["media"], Json::array({Json::object(), Json{{"thumb", ""}}}));
    EXPECT_EQ(events[1].payload["msgs"],
              Json::array({Json{{"id", "a"}}, Json{{"id", "b"}, {"thumb", ""}},
                           Json{{"id", "c"}, {"thumb", "data:image/jpeg;base64,/9j/"}}}));
    EXPECT_EQ(events[2].payload["pic"], glued);  // a message list's own photos are not looked at
    EXPECT_EQ(events[3].payload["data"], "");
    EXPECT_EQ(events[5].payload, (Json{{"state", "callEnd"}, {"id", "c1"}, {"pic", ""}}));
    EXPECT_EQ(f.log(), Lines{"whatsapp: 5 chats, 2 with a photo"});
}

TEST(WhatsappRouter, EmojiStickersNotesAndFailures) {
    Feature f;
    f.wa->apply_whatsapp_setting(true);
    f.events();
    f.log();
    Json thirteen = Json::array();
    for (int i = 0; i < 13; ++i) thirteen.push_back(Json::array({"SMILEYS", Json::array({"😀"})}));
    Json twelve = thirteen;
    twelve.erase(twelve.begin());
    const std::string base = "https://web.whatsapp.com/emoji/v1/";
    f.post(
        {{"state", "emoji"}, {"base", "https://static.whatsapp.net/emoji/v1/"}, {"cats", twelve}});
    f.post({{"state", "emoji"}, {"base", "https://web.whatsapp.com/img/v1/"}, {"cats", twelve}});
    f.post({{"state", "emoji"}, {"base", base}, {"cats", thirteen}});
    f.post({{"state", "emoji"}, {"base", base}, {"cats", twelve}});
    f.post({{"state", "stickers"}, {"favorites", Json::array({"a"})}});
    f.post({{"state", "stickers"},
            {"favorites", Json::array({"a", 5, std::string(121, 'x'), std::string(120, 'y'), ""})},
            {"recent", Json::array()}});
    f.post({{"state", "note"}, {"text", "half \xEF\xBF\xBD of a pair"}});
    f.post({{"state", "note"}, {"text", "line\nforged " + std::string(200, 'n')}});
    f.post({{"state", "failed"}, {"what", "edit"}, {"msg", "m1"}, {"error", "noMsg"}});
    auto events = f.events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].payload, (Json{{"base", base}, {"cats", nullptr}}));
    EXPECT_EQ(events[1].payload, (Json{{"base", base}, {"cats", twelve}}));
    EXPECT_EQ(events[2].event, "wa-stickers");
    EXPECT_EQ(events[2].payload, (Json{{"favorites", Json::array({"a", std::string(120, 'y')})},
                                       {"recent", Json::array()}}));
    EXPECT_EQ(events[3].event, "wa-failed");
    EXPECT_EQ(f.log(), (Lines{"whatsapp: emoji pictures at " + base + ", 0 categories",
                              "whatsapp: half \xEF\xBF\xBD of a pair", "whatsapp: line\\nforged " + std::string(148, 'n'),
                              "whatsapp: edit failed (noMsg)"}));
}

TEST(WhatsappOffline, AFailedLoadRetriesAfterAMinuteWhileStillOffline) {
    Feature f;
    f.wa->on_wa_navigation_completed(false, kWebUrl);  // off: nothing
    EXPECT_TRUE(f.timers.empty());
    f.wa->apply_whatsapp_setting(true);
    f.events();
    f.log();
    f.wa->on_wa_navigation_completed(false, "about:blank");
    f.wa->on_wa_navigation_completed(true, kWebUrl);
    f.wa->on_wa_navigation_completed(false, kWebUrl);
    EXPECT_EQ(f.state(), (Json{{"state", "offline"}}));
    ASSERT_EQ(f.timers.size(), 1u);
    EXPECT_EQ(f.timers[0].first, std::chrono::milliseconds(60'000));
    f.timers[0].second();  // still offline: retried
    EXPECT_EQ(f.navigations.back(), kWebUrl);
    EXPECT_EQ(f.navigations.size(), 2u);
    EXPECT_EQ(f.state(), (Json{{"state", "loading"}}));
    // A second failure whose timer finds the page reporting again does nothing.
    f.wa->on_wa_navigation_completed(false, kWebUrl);
    f.post({{"state", "loading"}});
    f.timers[1].second();
    EXPECT_EQ(f.navigations.size(), 2u);
    auto events = f.events();
    std::vector<Json> states;
    for (const auto& e : events) states.push_back(e.payload);
    EXPECT_EQ(states, (std::vector<Json>{{{"state", "offline"}},
                                         {{"state", "loading"}},
                                         {{"state", "offline"}},
                                         {{"state", "loading"}}}));
    EXPECT_EQ(f.log(), (Lines{"whatsapp: page loaded", "whatsapp: page failed to load",
                              "whatsapp: page failed to load", "whatsapp: loading"}));
}

}  // namespace
}  // namespace tovel::whatsapp
