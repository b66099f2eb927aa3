#include "messaging/banners.h"

#include <gtest/gtest.h>

#include "platform/fake/registry.h"

namespace tovel::messaging {
namespace {

const std::string kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Notifications\\Settings\\";

// A banner step over an in-memory file and registry.
struct Rig {
    platform::fake::FakeRegistry registry;
    NotifySwitches switches;
    BannerStore store;
    std::optional<std::string> file;
    std::vector<std::string> writes;
    std::vector<std::string> log;
    int reads = 0;
    int starts = 0;
    BannerParts parts{registry,
                      "hidden-banners.json",
                      [this](const std::filesystem::path&) {
                          ++reads;
                          return file;
                      },
                      [this](const std::filesystem::path&, std::string_view text) {
                          writes.emplace_back(text);
                          file = std::string(text);
                          return std::error_code();
                      },
                      [this](std::string_view line) { log.emplace_back(line); },
                      [this] { ++starts; }};

    void apply(bool on, std::vector<std::string> apps = {"WhatsApp"}) {
        apply_banner_hiding(switches, store, parts, on, apps);
    }
};

constexpr const char* kTwoApps = R"({
  "known": {"App.A": "Alpha"},
  "hidden": {
    "App.B": {"showBanner": null, "soundFile": null},
    "App.A": {"showBanner": 1, "soundFile": "Notification.Default", "other": true}
  }
})";

TEST(BannerRestore, PutsBackTwoAppsAndEmptiesTheRecord) {
    Rig r;
    r.file = kTwoApps;
    r.registry.set_dword(kKey + "App.B", "ShowBanner", 0);
    r.registry.set_string(kKey + "App.B", "SoundFile", "x");
    r.apply(true);
    EXPECT_EQ(r.registry.value(kKey + "App.A", "ShowBanner"),
              platform::RegistryValue(std::uint32_t{1}));
    EXPECT_EQ(r.registry.value(kKey + "App.A", "SoundFile"),
              platform::RegistryValue(std::string("Notification.Default")));
    EXPECT_EQ(r.registry.value(kKey + "App.B", "ShowBanner"), std::nullopt);
    EXPECT_EQ(r.registry.value(kKey + "App.B", "SoundFile"), std::nullopt);
    EXPECT_EQ(r.log,
              (std::vector<std::string>{"banners: restored for Alpha", "banners: restored for ?"}));
    ASSERT_EQ(r.writes.size(), 1u);
    EXPECT_EQ(r.writes[0],
              "{\n  \"known\": {\n    \"App.A\": \"Alpha\"\n  },\n  \"hidden\": {}\n}");

    // A second call touches nothing.
    const int changes = r.registry.changes();
    r.apply(true);
    EXPECT_EQ(r.registry.changes(), changes);
    EXPECT_EQ(r.writes.size(), 1u);
    EXPECT_EQ(r.reads, 1);
}

TEST(BannerRestore, MissingOrDamagedFilesRestoreNothing) {
    for (std::optional<std::string> text :
         {std::optional<std::string>(), std::optional<std::string>("{not json"),
          std::optional<std::string>(R"({"hidden": {"A": {"showBanner": -1}}})"),
          std::optional<std::string>(R"({"hidden": {"A": {"showBanner": 4294967296}}})"),
          std::optional<std::string>(R"([{}, {}, {}])")}) {
        Rig r;
        r.file = text;
        r.apply(false);
        r.apply(false);
        EXPECT_EQ(r.reads, 1);
        EXPECT_TRUE(r.writes.empty());
        EXPECT_TRUE(r.log.empty());
        EXPECT_EQ(r.registry.changes(), 0);
        EXPECT_EQ(r.file, text);
    }
}

TEST(BannerRestore, ReadsRecordsGivenPositionally) {
    auto record = parse_banner_record(R"([{"X": "Ex"}, {"X": [7, "s"], "Y": [null]}])");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->known.at("X"), "Ex");
    EXPECT_EQ(record->hidden.at("X").show_banner, 7u);
    EXPECT_EQ(record->hidden.at("X").sound_file, "s");
    EXPECT_EQ(record->hidden.at("Y").show_banner, std::nullopt);
}

TEST(BannerRestore, AFailedWriteKeepsItsEntryForTheNextStart) {
    Rig r;
    r.file = kTwoApps;
    r.registry.fail_value("SoundFile");
    r.apply(true);
    EXPECT_EQ(r.log,
              (std::vector<std::string>{"banners: could not restore Alpha (Access is denied.)",
                                        "banners: could not restore ? (Access is denied.)"}));
    EXPECT_TRUE(r.writes.empty());
    EXPECT_EQ(r.file, kTwoApps);
}

TEST(BannerRestore, PartlyFailedRestoreRewritesWhatRemains) {
    Rig r;
    r.file = R"({"known": {}, "hidden": {"A": {"showBanner": 1}, "B": {"soundFile": "s"}}})";
    // Writing a number fails; deleting works.
    struct Refusing : platform::fake::FakeRegistry {
        std::expected<void, std::string> set_dword(std::string_view, std::string_view,
                                                   std::uint32_t) override {
            return std::unexpected(std::string("denied"));
        }
    } registry;
    BannerParts parts = r.parts;
    BannerParts refusing{registry,    parts.file, parts.read,
                         parts.write, parts.log,  parts.start_listener};
    apply_banner_hiding(r.switches, r.store, refusing, false, {});
    ASSERT_EQ(r.writes.size(), 1u);
    auto left = parse_banner_record(r.writes[0]);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->hidden.size(), 1u);
    EXPECT_TRUE(left->hidden.contains("A"));
    EXPECT_EQ(r.log.back(), "banners: restored for ?");
}

TEST(BannerRestore, StartsTheListenerOnceNotificationsAreOn) {
    Rig r;
    r.apply(false);
    EXPECT_EQ(r.starts, 0);
    EXPECT_FALSE(r.switches.on.load());
    r.apply(true);
    r.apply(true);
    r.apply(false);
    r.apply(true);
    EXPECT_EQ(r.starts, 1);
    EXPECT_TRUE(r.switches.on.load());
}

TEST(BannerRestore, PublishesTheAppListAndItsChanges) {
    Rig r;
    r.apply(true, {"WhatsApp", "Slack"});
    EXPECT_TRUE(r.switches.applied.load());
    EXPECT_TRUE(r.switches.apps_changed.exchange(false));  // the first call
    r.apply(true, {"WhatsApp", "Slack"});
    EXPECT_FALSE(r.switches.apps_changed.exchange(false));
    r.apply(true, {"Slack", "WhatsApp"});
    EXPECT_TRUE(r.switches.apps_changed.exchange(false));
    r.apply(true, {"Slack"});
    EXPECT_TRUE(r.switches.apps_changed.exchange(false));
    std::lock_guard lock(r.switches.apps_mutex);
    EXPECT_EQ(r.switches.apps, std::vector<std::string>{"Slack"});
}

}  // namespace
}  // namespace tovel::messaging
