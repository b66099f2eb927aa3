#include "settings/file.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/log.h"
#include "platform/files.h"
#include "support/temp_env.h"

namespace tovel::settings {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;
using test::read_file;
using test::read_lines;

const fs::path kTestdata = TOVEL_SETTINGS_TESTDATA;
constexpr platform::LocalTime kNow{2025, 3, 4, 7, 5, 9};
constexpr const char* kStamp = "2025-03-04 07:05:09 ";

struct FaultGuard {
    ~FaultGuard() { files::clear_faults_for_test(); }
};

fs::path log_path() { return core::local_dir() / "tovel.log"; }
fs::path aside_path() { return core::data_dir() / "settings.json.corrupt-20250304-070509"; }

void put_settings(const std::string& bytes) { test::write_file(core::settings_path(), bytes); }

std::string repair_line(std::size_t kept, const std::string& aside) {
    return "): kept " + std::to_string(kept) + " setting(s), the file set aside as " + aside;
}

TEST(SettingsLoad, RepairTableOfDamagedFiles) {
    struct Case {
        const char* file;  // under testdata/damaged
        std::size_t kept;
        const char* written;          // under testdata
        const char* error = nullptr;  // the reading error of the log line, where it matters
    };
    const Case cases[] = {
        {"empty.json", 0, "default.json"},
        {"whitespace.json", 0, "default.json"},
        {"bom.json", 0, "default.json", "expected value at line 1 column 1 (byte-order mark)"},
        {"truncated.json", 0, "default.json"},
        {"trailing.json", 0, "default.json"},
        {"array.json", 0, "default.json",
         "invalid type: sequence, expected struct Settings at line 1 column 1"},
        {"null.json", 0, "default.json",
         "invalid type: null, expected struct Settings at line 1 column 4"},
        {"string.json", 0, "default.json"},
        {"number.json", 0, "default.json"},
        {"true.json", 0, "default.json"},
        // One bad declared key costs that key alone.
        {"bad-value.json", 100, "repaired/bad-value.json",
         R"(invalid type: string "yes", expected a boolean at line 15 column 20)"},
        {"nulls.json", 100, "repaired/nulls.json"},
        {"not-finite.json", 100, "repaired/not-finite.json"},
        {"bad-numbers.json", 98, "repaired/bad-numbers.json"},
        // A bad member costs the whole top-level entry it sits in.
        {"bad-subrecord.json", 99, "repaired/bad-subrecord.json"},
        {"duplicate-key.json", 101, "repaired/duplicate-key.json",
         "duplicate field `theme` at line 50 column 9"},
        {"missing-screen.json", 100, "repaired/missing-screen.json",
         "missing field `screen` at line 237 column 1"},
        {"undeclared.json", 11, "repaired/undeclared.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        test::TempEnv env;
        test::FixedClock clock(kNow);
        const std::string damaged = read_file(kTestdata / "damaged" / c.file);
        const std::string written = read_file(kTestdata / c.written);
        put_settings(damaged);

        const Settings loaded = load_settings_with_recovery();

        EXPECT_EQ(settings_file_text(loaded), written);
        EXPECT_EQ(read_file(core::settings_path()), written);
        EXPECT_EQ(read_file(aside_path()), damaged);
        EXPECT_EQ(
            test::list_dir(core::data_dir()),
            (std::vector<std::string>{"settings.json", "settings.json.corrupt-20250304-070509"}));
        const auto lines = read_lines(log_path());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with(std::string(kStamp) + "settings.json could not be read ("))
            << lines[0];
        EXPECT_TRUE(lines[0].ends_with(repair_line(c.kept, aside_path().string()))) << lines[0];
        if (c.error) {
            EXPECT_NE(lines[0].find("(" + std::string(c.error) + ")"), std::string::npos)
                << lines[0];
        }

        // The written file is sound: the next load reads it as it is.
        EXPECT_EQ(load_settings_with_recovery(), loaded);
        EXPECT_EQ(read_lines(log_path()).size(), 1u);
    }
}

// The repair tries each entry of the damaged object once, alone; the result
// is that of trying it over a copy of the whole working object, entry after
// entry, as the defaults with every entry kept so far.
TEST(SettingsLoad, SalvageKeepsWhatTheEntryByEntryTrialKeeps) {
    const auto by_trial = [](const core::Json& damaged) {
        core::Json working = settings_to_value(default_settings());
        std::size_t kept = 0;
        for (auto it = damaged.begin(); it != damaged.end(); ++it) {
            core::Json trial = working;
            trial[it.key()] = it.value();
            if (settings_from_json_value(trial)) {
                working[it.key()] = it.value();
                ++kept;
            }
        }
        return std::make_pair(*settings_from_json_value(working), kept);
    };
    std::vector<std::string> texts;
    for (const auto& entry : fs::directory_iterator(kTestdata / "damaged")) {
        texts.push_back(read_file(entry.path()));
    }
    // Many undeclared keys among bad and good declared ones, one given twice.
    std::string many = R"({"theme":"dark","soundVolume":"loud",)";
    for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    many += R"("k7":[7.5],"dockPos":-1,"waterGoal":-1,"pomodoro":{"focus":50},"z":null})";
    texts.push_back(many);
    for (const std::string& text : texts) {
        auto damaged = core::parse_json(text);
        if (!damaged || !damaged->is_object()) continue;
        SCOPED_TRACE(text.substr(0, 60));
        const auto [record, kept] = by_trial(*damaged);
        const Salvaged salvaged = salvage_settings(*damaged);
        EXPECT_EQ(salvaged.kept, kept);
        EXPECT_EQ(settings_file_text(salvaged.record), settings_file_text(record));
    }
    const Salvaged s = salvage_settings(*core::parse_json(many));
    EXPECT_EQ(s.kept, 44u);  // all but soundVolume and waterGoal
    EXPECT_EQ(s.record.theme, "dark");
    EXPECT_EQ(s.record.pomodoro.focus, 50u);
    EXPECT_EQ(s.record.otherKeys.size(), 41u);
    EXPECT_EQ(std::next(s.record.otherKeys.begin(), 7).key(), "k7");
    EXPECT_EQ(s.record.otherKeys["k7"], core::Json::parse("[7.5]"));
}

// A key of the catch-all given twice keeps its first place and its last
// value, also among many.
TEST(SettingsLoad, ManyUndeclaredKeysReadInTheirOrder) {
    std::string extra;
    for (int i = 0; i < 40; ++i) extra += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    std::string text = read_file(kTestdata / "default.json");
    text.insert(1, extra + "\"k3\":\"again\",");
    auto read = settings_from_text(text);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->otherKeys.size(), 40u);
    EXPECT_EQ(read->otherKeys.begin().key(), "k0");
    EXPECT_EQ(std::next(read->otherKeys.begin(), 3).key(), "k3");
    EXPECT_EQ(read->otherKeys["k3"], "again");
    EXPECT_EQ(std::prev(read->otherKeys.end()).key(), "k39");
}

TEST(SettingsLoad, MissingOrSoundFileIsLeftAlone) {
    test::TempEnv env;
    EXPECT_EQ(load_settings_with_recovery(), default_settings());
    EXPECT_FALSE(fs::exists(core::settings_path()));
    EXPECT_FALSE(fs::exists(log_path()));

    const std::string full = " \r\n\t" + read_file(kTestdata / "full.json") + "\n";
    put_settings(full);
    const Settings loaded = load_settings_with_recovery();
    EXPECT_EQ(loaded.userName, "Ana");
    EXPECT_EQ(read_file(core::settings_path()), full);
    EXPECT_EQ(test::list_dir(core::data_dir()), std::vector<std::string>{"settings.json"});
    EXPECT_FALSE(fs::exists(log_path()));
}

// A file that is there but cannot be read holds the user's settings: it is
// neither set aside nor replaced by the defaults.
TEST(SettingsLoad, UnreadableFileIsNeverWrittenOver) {
    test::TempEnv env;
    FaultGuard guard;
    const std::string full = read_file(kTestdata / "full.json");
    put_settings(full);
    files::inject_fault_for_test(
        {files::Op::read, "settings.json", std::make_error_code(std::errc::permission_denied)});

    EXPECT_EQ(load_settings_with_recovery(), default_settings());
    EXPECT_EQ(load_settings_with_recovery(), default_settings());
    const auto lines = read_lines(log_path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(20),
              "settings.json could not be read (Permission denied (os error 13)): the defaults "
              "are used for this run and the file is left as it is");

    const std::error_code ec = write_settings_file(default_settings());
    EXPECT_EQ(ec, std::errc::permission_denied);
    files::clear_faults_for_test();
    EXPECT_EQ(load_settings_with_recovery().userName,
              "Ana");  // readable again: read, still not written
    EXPECT_TRUE(write_settings_file(default_settings()));
    EXPECT_EQ(read_file(core::settings_path()), full);
    EXPECT_EQ(test::list_dir(core::data_dir()), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(read_lines(log_path()).size(), 1u);
}

TEST(SettingsLoad, FolderInPlaceOfTheFileIsUnreadable) {
    test::TempEnv env;
    fs::create_directories(core::settings_path());
    EXPECT_EQ(load_settings_with_recovery(), default_settings());
    const auto lines = read_lines(log_path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("could not be read (Is a directory (os error 21))"), std::string::npos)
        << lines[0];
    EXPECT_TRUE(fs::is_directory(core::settings_path()));
}

TEST(SettingsLoad, FileThatCannotBeSetAsideIsStillReplaced) {
    test::TempEnv env;
    test::FixedClock clock(kNow);
    FaultGuard guard;
    put_settings(read_file(kTestdata / "damaged" / "bad-value.json"));
    // The first rename and copy are the set-aside's; the write-back's rename is left to work.
    files::inject_fault_for_test(
        {files::Op::rename, "", std::make_error_code(std::errc::permission_denied), 1});
    files::inject_fault_for_test(
        {files::Op::copy, "", std::make_error_code(std::errc::permission_denied), 1});

    load_settings_with_recovery();
    const auto lines = read_lines(log_path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(repair_line(100, "nothing"))) << lines[0];
    EXPECT_EQ(read_file(core::settings_path()),
              read_file(kTestdata / "repaired" / "bad-value.json"));
}

TEST(SettingsLoad, ARepairWritesThroughTheUsersOwnLinkAndKeepsIt) {
    test::TempEnv env;
    test::FixedClock clock(kNow);
    const fs::path dotfiles = env.root() / "home" / "dotfiles" / "tovel.json";
    test::write_file(dotfiles, read_file(kTestdata / "damaged" / "bad-value.json"));
    fs::create_directories(core::data_dir());
    fs::create_symlink(dotfiles, core::settings_path());

    load_settings_with_recovery();
    ASSERT_TRUE(fs::is_symlink(core::settings_path()));
    EXPECT_EQ(fs::read_symlink(core::settings_path()), dotfiles);
    EXPECT_EQ(read_file(dotfiles), read_file(kTestdata / "repaired" / "bad-value.json"));
    EXPECT_EQ(read_file(aside_path()), read_file(kTestdata / "damaged" / "bad-value.json"));
}

TEST(SettingsLoad, FailedWriteBackIsLoggedAndTheRepairStillReturned) {
    test::TempEnv env;
    test::FixedClock clock(kNow);
    FaultGuard guard;
    const std::string damaged = read_file(kTestdata / "damaged" / "bad-value.json");
    put_settings(damaged);
    files::inject_fault_for_test(
        {files::Op::open_write, "", std::make_error_code(std::errc::no_space_on_device)});

    const Settings loaded = load_settings_with_recovery();
    EXPECT_EQ(settings_file_text(loaded), read_file(kTestdata / "repaired" / "bad-value.json"));
    const auto lines = read_lines(log_path());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(repair_line(100, aside_path().string())));
    EXPECT_EQ(lines[1],
              std::string(kStamp) +
                  "could not save the recovered settings: No space left on device (os error 28)");
    EXPECT_EQ(test::list_dir(core::data_dir()),
              std::vector<std::string>{"settings.json.corrupt-20250304-070509"});
    EXPECT_EQ(read_file(aside_path()), damaged);
}

// The mail features load the settings from their own threads: a damaged file
// is repaired once, and no load sees it halfway.
TEST(SettingsLoad, ConcurrentLoadsRepairOnce) {
    test::TempEnv env;
    test::FixedClock clock(kNow);
    put_settings(read_file(kTestdata / "damaged" / "bad-value.json"));
    const std::string repaired = read_file(kTestdata / "repaired" / "bad-value.json");
    std::vector<std::string> results(8);
    {
        std::vector<std::jthread> threads;
        for (auto& r : results) {
            threads.emplace_back([&r] { r = settings_file_text(load_settings_with_recovery()); });
        }
    }
    for (const auto& r : results) EXPECT_EQ(r, repaired);
    EXPECT_EQ(read_lines(log_path()).size(), 1u);
    EXPECT_EQ(test::list_dir(core::data_dir()),
              (std::vector<std::string>{"settings.json", "settings.json.corrupt-20250304-070509"}));
}

TEST(SettingsFile, WriteCreatesTheFolderOrLeavesTheOldFile) {
    test::TempEnv env;
    FaultGuard guard;
    fs::remove_all(env.appdata());
    ASSERT_FALSE(write_settings_file(default_settings()));
    EXPECT_EQ(read_file(core::settings_path()), read_file(kTestdata / "default.json"));

    Settings changed = default_settings();
    changed.theme = "dark";
    files::inject_fault_for_test(
        {files::Op::create_dirs, "", std::make_error_code(std::errc::permission_denied)});
    EXPECT_EQ(write_settings_file(changed), std::errc::permission_denied);
    files::clear_faults_for_test();
    files::inject_fault_for_test(
        {files::Op::rename, "", std::make_error_code(std::errc::io_error)});
    EXPECT_EQ(write_settings_file(changed), std::errc::io_error);
    EXPECT_EQ(read_file(core::settings_path()), read_file(kTestdata / "default.json"));
    EXPECT_EQ(test::list_dir(core::data_dir()), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace tovel::settings
