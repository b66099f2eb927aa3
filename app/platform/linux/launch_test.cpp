#include "platform/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/temp_env.h"

namespace tovel::platform {
namespace {

namespace fs = std::filesystem;

TEST(SystemLauncher, HandsThePathToTheDesktopOpener) {
    test::TempEnv env;
    const fs::path bin = env.root() / "bin";
    const fs::path record = env.root() / "opened";
    test::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + record.string() +
                                           ".part\" && mv \"" + record.string() + ".part\" \"" +
                                           record.string() + "\"\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    test::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");

    const fs::path folder = env.root() / "odd \"folder\" $(touch injected) `touch injected2`";
    fs::create_directories(folder);
    const fs::path cwd = fs::current_path();
    fs::current_path(env.root());
    auto launcher = system_launcher();
    launcher->open_with_explorer(folder.filename());  // relative: opened as an absolute path
    fs::current_path(cwd);

    // The opener runs in the background: wait for its record.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(record));
    EXPECT_EQ(test::read_file(record), folder.string());
    EXPECT_FALSE(fs::exists(env.root() / "injected"));
    EXPECT_FALSE(fs::exists(env.root() / "injected2"));
}

TEST(SystemLauncher, HandsOnlyWebAddressesToTheBrowser) {
    test::TempEnv env;
    const fs::path bin = env.root() / "bin";
    const fs::path record = env.root() / "opened";
    // One line per address, each written whole.
    test::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + record.string() + "\"\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    test::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");

    auto launcher = system_launcher();
    for (const char* left_alone : {"file:///etc/passwd", "--help", "javascript:alert(1)", "tovel://localhost/",
                                   "mailto:someone@example.invalid", "httpx://x", ""})
        launcher->open_url(left_alone);
    const std::string web = "HTTPS://example.invalid/a?b=1&c=$(touch injected)";
    launcher->open_url(web);

    auto written = [&] { return fs::exists(record) && test::read_file(record).ends_with('\n'); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!written() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(written());
    EXPECT_EQ(test::read_file(record), web + "\n");
    EXPECT_FALSE(fs::exists(env.root() / "injected"));
}

}  // namespace
}  // namespace tovel::platform
