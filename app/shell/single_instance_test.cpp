#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "support/fake_host.h"

namespace tovel::shell {
namespace {

using namespace std::chrono_literals;

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char tmpl[] = "/tmp/tovel-si-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(SingleInstance, SecondCopyHandsItsCommandLineToTheFirst) {
    TempDir dir;
    auto folder = dir.path / "run";
    auto first = SingleInstance::claim(folder, {"tovel"}, "/home");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    test::FakeHost host;
    std::mutex m;
    std::vector<std::pair<std::vector<std::string>, std::string>> got;
    (*first)->listen(host, [&](std::vector<std::string> argv, std::string cwd) {
        std::lock_guard lock(m);
        got.emplace_back(std::move(argv), std::move(cwd));
    });

    auto second = SingleInstance::claim(folder, {"tovel", "--shortcut", "openChat", "é"}, "/work dir");
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second);  // it forwarded and should end
    host.drain();
    {
        std::lock_guard lock(m);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].first, (std::vector<std::string>{"tovel", "--shortcut", "openChat", "é"}));
        EXPECT_EQ(got[0].second, "/work dir");
    }

    // Released (as before a restart): the next copy becomes the first.
    (*first)->release();
    auto third = SingleInstance::claim(folder, {"tovel"}, "/");
    ASSERT_TRUE(third) << third.error();
    EXPECT_TRUE(*third);
}

TEST(SingleInstance, GarbageOnTheSocketIsIgnored) {
    TempDir dir;
    auto first = SingleInstance::claim(dir.path / "run", {"tovel"}, "/");
    ASSERT_TRUE(first && *first);
    test::FakeHost host;
    std::atomic<int> calls{0};
    (*first)->listen(host, [&](std::vector<std::string>, std::string) { ++calls; });

    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = (dir.path / "run" / "instance.sock").string();
    std::memcpy(addr.sun_path, p.data(), p.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string junk = "{not json\n";
    ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    char c;
    EXPECT_EQ(::read(fd, &c, 1), 0);  // closed without "ok"
    ::close(fd);

    auto second = SingleInstance::claim(dir.path / "run", {"tovel", "x"}, "/");
    ASSERT_TRUE(second);
    host.drain();
    EXPECT_EQ(calls.load(), 1);
}

TEST(SingleInstance, ACopyThatIsEndingDoesNotTakeTheCommandLine) {
    TempDir dir;
    auto first = SingleInstance::claim(dir.path / "run", {"tovel"}, "/");
    ASSERT_TRUE(first && *first);
    test::FakeHost host;
    std::atomic<int> calls{0};
    (*first)->listen(host, [&](std::vector<std::string>, std::string) { ++calls; });
    host.end_loop();

    auto second = SingleInstance::claim(dir.path / "run", {"tovel", "x"}, "/");
    ASSERT_FALSE(second);  // it runs by itself rather than ending with its command line lost
    EXPECT_NE(second.error().find("did not take"), std::string::npos) << second.error();
    EXPECT_EQ(calls.load(), 0);
}

TEST(SingleInstance, RefusesAFolderOthersCanWrite) {
    TempDir dir;
    auto open = dir.path / "open";
    std::filesystem::create_directory(open);
    std::filesystem::permissions(open, std::filesystem::perms::all);
    auto r = SingleInstance::claim(open, {"tovel"}, "/");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("not a private folder"), std::string::npos);
}

}  // namespace
}  // namespace tovel::shell
