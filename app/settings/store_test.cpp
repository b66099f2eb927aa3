#include "settings/store.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/log.h"
#include "platform/files.h"
#include "settings/file.h"
#include "support/fake_host.h"
#include "support/temp_env.h"

namespace tovel::settings {
namespace {

namespace files = platform::files;
using test::read_file;

struct FaultGuard {
    ~FaultGuard() { files::clear_faults_for_test(); }
};

TEST(SettingsStore, SnapshotAndChangeWorkOnCopies) {
    SettingsStore store(default_settings());
    Settings copy = settings_snapshot(store);
    copy.theme = "dark";
    EXPECT_EQ(store.read([](const Settings& s) { return s.theme; }), "claude");

    const auto first = store.change([](Settings& s) { s.theme = "light"; });
    const auto second =
        store.change([](Settings& s) { s.otherKeys["facts"] = core::Json::array(); });
    EXPECT_LT(first.generation, second.generation);
    EXPECT_EQ(first.record.theme, "light");
    EXPECT_TRUE(first.record.otherKeys.empty());
    EXPECT_EQ(store.snapshot(), second.record);
}

TEST(SettingsStore, AnOlderCopyNeverLandsAfterANewerOne) {
    test::TempEnv env;
    SettingsStore store(default_settings());
    const auto older = store.change([](Settings& s) { s.theme = "dark"; });
    const auto newer = store.change([](Settings& s) { s.theme = "light"; });
    ASSERT_FALSE(store.write(newer));
    EXPECT_FALSE(store.write(older));  // no failure: a newer state is on disk
    EXPECT_EQ(read_file(core::settings_path()), settings_file_text(newer.record));

    // A failed write lands nothing, so the copy it carried may still be written later.
    FaultGuard guard;
    const auto third = store.change([](Settings& s) { s.theme = "claude"; });
    files::inject_fault_for_test(
        {files::Op::rename, "", std::make_error_code(std::errc::io_error), 1});
    EXPECT_EQ(store.write(third), std::errc::io_error);
    EXPECT_FALSE(store.write(third));
    EXPECT_EQ(read_file(core::settings_path()), settings_file_text(third.record));
}

TEST(SettingsStore, AnOlderCopyIsNotAnnouncedAfterANewerOne) {
    test::TempEnv env;
    test::FakeHost host;
    SettingsStore store(default_settings());
    const auto older = store.change([](Settings& s) { s.theme = "dark"; });
    const auto newer = store.change([](Settings& s) { s.theme = "light"; });
    EXPECT_FALSE(store.save(newer, &host));
    EXPECT_FALSE(store.save(older, &host));
    const auto events = host.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["theme"], "light");
    EXPECT_EQ(read_file(core::settings_path()), settings_file_text(newer.record));
}

TEST(SettingsStore, ConcurrentWritersLeaveTheNewestRecordOnDisk) {
    test::TempEnv env;
    SettingsStore store(default_settings());
    {
        std::vector<std::jthread> writers;
        for (int t = 0; t < 6; ++t) {
            writers.emplace_back([&store, t] {
                for (int i = 0; i < 20; ++i) {
                    const auto change = store.change([&](Settings& s) {
                        s.waterGoal += 1;
                        s.userName = "writer " + std::to_string(t);
                    });
                    EXPECT_FALSE(store.write(change));
                }
            });
        }
    }
    EXPECT_EQ(store.snapshot().waterGoal, 2000u + 120u);
    EXPECT_EQ(read_file(core::settings_path()), settings_file_text(store.snapshot()));
    EXPECT_EQ(test::list_dir(core::data_dir()), std::vector<std::string>{"settings.json"});
}

TEST(SettingsStore, SaveWritesReportsAndAnnounces) {
    test::TempEnv env;
    test::FakeHost host;
    FaultGuard guard;
    SettingsStore store(default_settings());

    // Floats whose text the JSON library would write otherwise (1e-05, 1e+15).
    const auto change = store.change([](Settings& s) {
        s.soundVolume = 0.00001;
        s.glassLift = 1e15;
        s.otherKeys["recipes"] = core::Json::array({1, 0.000015, 1e16});
        s.userName = "Ana \"A\" \x01";
    });
    EXPECT_FALSE(store.save(change, &host));
    EXPECT_EQ(read_file(core::settings_path()), settings_file_text(change.record));
    auto events = host.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, "");  // every window
    EXPECT_EQ(events[0].event, "settings-changed");
    // The pages get the payload as the shell writes it: the compact form, byte for byte.
    std::string compact;
    settings_to_json(change.record, compact);
    EXPECT_NE(compact.find(R"("soundVolume":0.00001,)"), std::string::npos);
    EXPECT_NE(compact.find(R"("glassLift":1000000000000000.0,)"), std::string::npos);
    EXPECT_EQ(core::json_text(events[0].payload), compact);

    // A failed write is logged; the pages still hear of the change.
    files::inject_fault_for_test(
        {files::Op::open_write, "", std::make_error_code(std::errc::permission_denied)});
    const auto failed = store.change([](Settings& s) { s.theme = "dark"; });
    EXPECT_EQ(store.save(failed, &host), std::errc::permission_denied);
    EXPECT_EQ(host.events().size(), 2u);
    EXPECT_EQ(store.save(store.change([](Settings&) {}), nullptr), std::errc::permission_denied);
    EXPECT_EQ(host.events().size(), 2u);
    const auto lines = test::read_lines(core::local_dir() / "tovel.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(20), "could not save settings: Permission denied (os error 13)");
    EXPECT_EQ(read_file(core::settings_path()), settings_file_text(change.record));
}

}  // namespace
}  // namespace tovel::settings
