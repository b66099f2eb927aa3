// The Secret Service store against a real gnome-keyring-daemon on a D-Bus
// session of the test's own (see support/keyring_session.h).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/credentials.h"
#include "support/keyring_session.h"
#include "support/temp_env.h"

namespace tovel::platform {
namespace {

using Clock = std::chrono::steady_clock;

[[maybe_unused]] const bool kSession = test::add_keyring_environment();
test::KeyringSession* keyring() { return test::keyring_session(); }

const CredentialEntry kGithub{"br.haldenvoss.tovel", "github-token"};

// A read as one text: "value:...", "none" or "error:...".
std::string shown(const std::expected<std::optional<std::string>, std::string>& r) {
    if (!r) return "error:" + r.error();
    return *r ? "value:" + **r : "none";
}
std::string shown(const std::expected<void, std::string>& r) {
    return r ? "ok" : "error:" + r.error();
}

class SecretService : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!keyring()) GTEST_SKIP() << "runs on a session bus of its own";
        store = secret_service_credentials();
        ASSERT_TRUE(store->remove(kGithub));
    }
    std::unique_ptr<Credentials> store;
};

TEST_F(SecretService, OneItemPerEntryUnderItsAttributesAndLabel) {
    EXPECT_EQ(shown(store->read(kGithub)), "none");
    ASSERT_TRUE(store->write(kGithub, "ghp_first"));
    ASSERT_TRUE(store->write(kGithub, "ghp_second"));  // replaces, never adds

    auto listed = keyring()->secret_tool(
        {"search", "--all", "service", "br.haldenvoss.tovel", "username", "github-token"});
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->find("label = github-token.br.haldenvoss.tovel\n"), std::string::npos)
        << *listed;
    EXPECT_NE(listed->find("secret = ghp_second\n"), std::string::npos) << *listed;
    EXPECT_EQ(listed->find("ghp_first"), std::string::npos) << *listed;
    EXPECT_EQ(listed->find("[/", listed->find("[/") + 1), std::string::npos) << "one item only:\n"
                                                                             << *listed;
    EXPECT_EQ(shown(store->read(kGithub)),
              "value:"
              "ghp_second");

    // An entry another program made under the same attributes reads the same.
    const CredentialEntry other{"br.haldenvoss.tovel", "vercel-token"};
    ASSERT_TRUE(keyring()->secret_tool(
        {"store", "--label=x", "service", "br.haldenvoss.tovel", "username", "vercel-token"},
        "tok en\n"));
    EXPECT_EQ(shown(store->read(other)),
              "value:"
              "tok en\n");
    ASSERT_TRUE(store->remove(other));

    ASSERT_TRUE(store->remove(kGithub));
    EXPECT_EQ(shown(store->read(kGithub)), "none");
    EXPECT_EQ(keyring()->secret_tool(
                  {"lookup", "service", "br.haldenvoss.tovel", "username", "github-token"}),
              std::nullopt);
    EXPECT_TRUE(store->remove(kGithub)) << "a missing entry deletes fine";
}

TEST_F(SecretService, TheSizeRuleCountsUtf16UnitsBeforeTheStore) {
    const std::string bmp = "\xC3\xA9";             // é: one unit
    const std::string astral = "\xF0\x9F\x98\x80";  // 😀: two units
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        std::string value;
        bool fits;
    } cases[] = {
        {repeat(bmp, 1280), true},           {repeat(bmp, 1281), false},
        {repeat(astral, 640), true},         {repeat(astral, 641), false},
        {repeat("a", 1279) + astral, false}, {repeat("a", 1278) + astral, true},
    };
    for (const auto& c : cases) {
        auto written = store->write(kGithub, c.value);
        EXPECT_EQ(written.has_value(), c.fits) << c.value.size() << " bytes";
        if (c.fits) {
            EXPECT_EQ(shown(store->read(kGithub)), "value:" + c.value);
        } else {
            EXPECT_EQ(written.error(),
                      "Attribute 'password encoded as UTF-16' is longer than platform limit of "
                      "2560 chars");
        }
    }
}

TEST_F(SecretService, AValueHoldingANulIsRefusedAndTheStoredOneKept) {
    ASSERT_TRUE(store->write(kGithub, "ghp_kept"));
    for (const std::string& value : {std::string("\0", 1), std::string("ghp_a\0b", 8)}) {
        auto written = store->write(kGithub, value);
        ASSERT_FALSE(written) << value.size() << " bytes";
        EXPECT_EQ(written.error(),
                  "Platform secure storage failure: the value holds a NUL character");
    }
    EXPECT_EQ(shown(store->read(kGithub)),
              "value:"
              "ghp_kept");
}

TEST_F(SecretService, ALockedKeyringFailsAtOnceWithoutAPrompt) {
    ASSERT_TRUE(store->write(kGithub, "ghp_locked_value"));
    ASSERT_TRUE(keyring()->lock_keyring());
    const auto start = Clock::now();
    auto read = store->read(kGithub);
    auto written = store->write(kGithub, "ghp_new_value");
    auto removed = store->remove(kGithub);
    const auto took = Clock::now() - start;
    keyring()->stop_keyring();  // unlocked again by the next start
    keyring()->start_keyring();

    ASSERT_FALSE(read) << "a locked entry is a failure, not a missing one";
    ASSERT_FALSE(written);
    ASSERT_FALSE(removed);
    for (const std::string& text : {read.error(), written.error(), removed.error()}) {
        EXPECT_TRUE(text.starts_with("Platform secure storage failure: ")) << text;
        EXPECT_EQ(text.find("ghp_"), std::string::npos) << text;
    }
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(shown(store->read(kGithub)),
              "value:"
              "ghp_locked_value");
}

TEST_F(SecretService, NoServiceOnTheBusIsNoStoreAccess) {
    ASSERT_TRUE(store->write(kGithub, "ghp_kept"));
    keyring()->stop_keyring();
    auto read = store->read(kGithub);
    auto written = store->write(kGithub, "ghp_other");
    auto removed = store->remove(kGithub);
    keyring()->start_keyring();

    const std::string expected =
        "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";
    EXPECT_EQ(shown(read), "error:" + expected);
    EXPECT_EQ(shown(written), "error:" + expected);
    EXPECT_EQ(shown(removed), "error:" + expected);
    EXPECT_EQ(shown(store->read(kGithub)),
              "value:"
              "ghp_kept");
}

TEST_F(SecretService, AServiceThatDoesNotAnswerIsGivenUpAfterTheCallBound) {
    static_assert(kCredentialCallBound == std::chrono::seconds(5));
    ASSERT_TRUE(store->write(kGithub, "ghp_kept"));
    auto bounded = secret_service_credentials(std::chrono::seconds(1));
    ASSERT_EQ(::kill(keyring()->keyring_pid(), SIGSTOP), 0);
    const auto start = Clock::now();
    auto read = bounded->read(kGithub);
    const auto took = Clock::now() - start;
    ::kill(keyring()->keyring_pid(), SIGCONT);

    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(),
              "Platform secure storage failure: the secret service did not answer within 1 s");
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    EXPECT_EQ(shown(store->read(kGithub)),
              "value:"
              "ghp_kept");
}

// Run by its own ctest entry with TOVEL_TEST_NO_SESSION_BUS set and the bus
// address naming nothing.
TEST(SecretServiceWithoutABus, IsNoStoreAccess) {
    if (!std::getenv("TOVEL_TEST_NO_SESSION_BUS")) GTEST_SKIP() << "runs without a session bus";
    auto store = secret_service_credentials();
    const std::string expected =
        "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";
    EXPECT_EQ(shown(store->read(kGithub)), "error:" + expected);
    EXPECT_EQ(shown(store->write(kGithub, "ghp_value")), "error:" + expected);
    EXPECT_EQ(shown(store->remove(kGithub)), "error:" + expected);
}

// Neither a named bus nor the user's own: every call answers no store at once,
// and none starts a bus (the library would run dbus-launch for each call).
TEST(SecretServiceWithoutABus, NoneNamedStartsNoBusForACall) {
    if (!std::getenv("TOVEL_TEST_NO_SESSION_BUS")) GTEST_SKIP() << "runs without a session bus";
    test::TempEnv dir;
    const auto bin = dir.root() / "bin";
    const auto runtime = dir.root() / "runtime";
    const auto ran = dir.root() / "dbus-launch-ran";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(runtime);
    {
        std::ofstream launch(bin / "dbus-launch");
        launch << "#!/bin/sh\ntouch '" << ran.string() << "'\nexit 1\n";
    }
    std::filesystem::permissions(bin / "dbus-launch", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    test::ScopedEnv search("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    test::ScopedEnv named("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    test::ScopedEnv own("XDG_RUNTIME_DIR", runtime.string());
    // The library starts a bus only for a session with a display.
    test::ScopedEnv display("DISPLAY", ":0");

    auto store = secret_service_credentials();
    const std::string expected =
        "error:Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";
    EXPECT_EQ(shown(store->read(kGithub)), expected);
    EXPECT_EQ(shown(store->write(kGithub, "ghp_value")), expected);
    EXPECT_EQ(shown(store->remove(kGithub)), expected);
    EXPECT_FALSE(std::filesystem::exists(ran));
}

}  // namespace
}  // namespace tovel::platform
