// The password lock: the derivation, the record, the lockout on a clock of the
// test's own, the commands over the in-memory store and against a real
// gnome-keyring-daemon, the confirmation's steps and locked mode.
#include "island/lock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>

#include "core/secrets.h"
#include "core/store.h"
#include "island/locked_mode.h"
#include "platform/fake/credentials.h"
#include "platform/random.h"
#include "platform/user_auth.h"
#include "shell/headless/headless_shell.h"
#include "support/commands.h"
#include "support/keyring_session.h"
#include "support/temp_env.h"

namespace tovel::island::lock {
namespace {

using core::Json;
using namespace std::chrono_literals;

[[maybe_unused]] const bool kSession = test::add_keyring_environment();

const std::string kTarget = "tovel-lock.br.haldenvoss.tovel";
// Password "right", 1,000 iterations, sixteen 0x11 bytes of salt (Python's hashlib).
const std::string kSalt = "EREREREREREREREREREREQ";
const std::string kHash = "ZgldofcebxCkgjuzbO0yvyooIuI7GhMbMFGUnhsiWI4";
const std::string kRight = "v1$210000$" + kSalt + "$" + kHash;

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (auto b : bytes) {
        static const char* digits = "0123456789abcdef";
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string shown(const core::Reply& r) { return r ? r->dump() : r.error(); }

TEST(LockDerivation, MatchesTheRfc7914VectorsAndPythonAt210000Iterations) {
    EXPECT_EQ(hex(pbkdf2_sha256("passwd", bytes("salt"), 1, 64)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    EXPECT_EQ(hex(pbkdf2_sha256("Password", bytes("NaCl"), 80000, 64)),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
    // hashlib.pbkdf2_hmac('sha256', 'pässwörd ✓'.encode(), bytes(range(16)), 210000, 32)
    platform::fake::FakeCredentials store;
    store.put(kTarget, "v1$210000$AAECAwQFBgcICQoLDA0ODw$UzAXJqUKgU3954N8Qe7FrqV+CyEM2L/2uJUnFfgqTMo");
    Lock lock({store, [] { return std::chrono::steady_clock::time_point{}; }});
    EXPECT_TRUE(lock.verify("pässwörd ✓"));
    EXPECT_FALSE(lock.verify("passwörd ✓"));
}

TEST(LockRecord, NewRecordsHaveTheirShapeAFreshSaltAndVerify) {
    auto a = hash_password("pässwörd");
    auto b = hash_password("pässwörd");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    for (const auto& record : {*a, *b}) {
        EXPECT_EQ(record.size(), 76u);
        EXPECT_EQ(record.substr(0, 10), "v1$210000$");
        auto parsed = parse_record(record);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->salt.size(), 16u);
        EXPECT_EQ(encode_unpadded(parsed->hash), record.substr(33));
        platform::fake::FakeCredentials store;
        store.put(kTarget, record);
        Lock lock({store, [] { return std::chrono::steady_clock::time_point{}; }});
        EXPECT_TRUE(lock.verify("pässwörd"));
    }
    platform::inject_random_fault_for_test(platform::RandomFault::both);
    EXPECT_EQ(hash_password("pässwörd"), std::unexpected(std::string("random")));
    platform::inject_random_fault_for_test(platform::RandomFault::none);
}

TEST(LockRecord, OnlyWellFormedRecordsOpenAndEveryOtherCountsAsWrong) {
    const struct {
        std::string record;
        bool opens;
    } cases[] = {
        {kRight, true},
        {"v1$+210000$" + kSalt + "$" + kHash, true},
        {"v1$210000$" + kSalt + "$" + kHash + "$", false},
        {"v1$210000$" + kSalt, false},
        {"v2$210000$" + kSalt + "$" + kHash, false},
        {"v1$0$" + kSalt + "$" + kHash, false},
        {"v1$4294967296$" + kSalt + "$" + kHash, false},
        {"v1$-210000$" + kSalt + "$" + kHash, false},
        {"v1$ 210000$" + kSalt + "$" + kHash, false},
        {"v1$+$" + kSalt + "$" + kHash, false},
        {"v1$210000$" + kSalt + "==$" + kHash, false},
        {"v1$210000$" + kSalt + "$" + kHash + "=", false},
        {"v1$210000$EREREREREREREREREREERR$" + kHash, false},  // leftover bits set
        {"v1$210000$" + kSalt + "$ZgldofcebxCkgjuzbO0yvyooIuI7GhMbMFGUnhsiWI-", false},
        {"v1$210000$" + kSalt + "$", false},
        // Only the form the program writes: its count, a 16-byte salt, a 32-byte hash.
        {"v1$1000$" + kSalt + "$8vnsy637FuWrpJdMA38myVbNnG6Z/XDXuA2P1BVC4bc", false},
        {"v1$2147483647$" + kSalt + "$" + kHash, false},
        {"v1$210000$" + kSalt + "$ZgldofcebxCkgjuzbO0yvyooIuI", false},  // 20 bytes
        {"v1$210000$" + kSalt + "$Zg", false},                            // 1 byte
        {"v1$210000$$" + kHash, false},
        {"v1$210000$ERERERERERERERERERERERE$" + kHash, false},  // 17 bytes
    };
    for (const auto& c : cases) {
        platform::fake::FakeCredentials store;
        store.put(kTarget, c.record);
        Lock lock({store, [] { return std::chrono::steady_clock::time_point{}; }});
        auto got = lock.verify("right");
        EXPECT_EQ(got.has_value(), c.opens) << c.record;
        if (!c.opens) {
            EXPECT_EQ(lock_error_text(got.error()), "wrong") << c.record;
            EXPECT_EQ(lock.lockout().failures(), 1u) << c.record;
        }
    }
    EXPECT_EQ(decode_unpadded("QUI"), bytes("AB"));
    EXPECT_EQ(decode_unpadded("QUJ"), std::nullopt);
    EXPECT_EQ(decode_unpadded("QUJDR"), std::nullopt);
}

struct ManualClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    Clock clock() {
        return [this] { return now; };
    }
};

TEST(LockLockout, WaitsDoubleFromTheFifthFailureUpTo300sAndChecksDuringAWaitDoNotCount) {
    platform::fake::FakeCredentials store;
    store.put(kTarget, kRight);
    ManualClock t;
    Lock lock({store, t.clock()});
    auto text = [&](std::string_view password) {
        auto got = lock.verify(password);
        return got ? std::string("ok") : lock_error_text(got.error());
    };
    for (int i = 0; i < 4; ++i) EXPECT_EQ(text("nope"), "wrong");
    EXPECT_EQ(text("nope"), "wait:30");
    t.now += 100ms;
    EXPECT_EQ(text("right"), "wait:30");
    t.now += 29s;
    EXPECT_EQ(text("nope"), "wait:1");
    EXPECT_EQ(lock.lockout().failures(), 5u);
    t.now += 1s;
    for (const char* want : {"wait:60", "wait:120", "wait:240", "wait:300", "wait:300"}) {
        EXPECT_EQ(text("nope"), want);
        t.now += 300s;
    }
    EXPECT_EQ(text("right"), "ok");
    EXPECT_EQ(text("nope"), "wrong");
    // Without a file a new program starts with no failures.
    Lock restarted({store, t.clock()});
    EXPECT_EQ(restarted.lockout().failures(), 0u);
}

TEST(LockLockout, ARestartKeepsTheFailuresAndTheWait) {
    test::TempEnv env;
    const auto file = env.localappdata() / "lockout.json";
    platform::fake::FakeCredentials store;
    store.put(kTarget, kRight);
    ManualClock t;
    {
        Lock lock({store, t.clock(), nullptr, file});
        for (int i = 0; i < 4; ++i) EXPECT_EQ(lock_error_text(lock.verify("nope").error()), "wrong");
        EXPECT_EQ(lock_error_text(lock.verify("nope").error()), "wait:30");
    }
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ManualClock later;  // the monotonic clock of the new run starts elsewhere
    later.now = std::chrono::steady_clock::time_point{std::chrono::hours(7)};
    Lock restarted({store, later.clock(), nullptr, file});
    EXPECT_EQ(restarted.lockout().failures(), 5u);
    auto got = restarted.verify("right");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, LockError::Kind::wait);
    EXPECT_GE(got.error().seconds, 29u);
    EXPECT_LE(got.error().seconds, 30u);
    later.now += 30s;
    EXPECT_EQ(lock_error_text(restarted.verify("nope").error()), "wait:60") << "the count went on";
    later.now += 60s;
    EXPECT_TRUE(restarted.verify("right"));
    EXPECT_EQ(Lock({store, later.clock(), nullptr, file}).lockout().failures(), 0u);

    // A wall clock set back cannot make the stored wait longer than the longest.
    core::write_atomic(file, R"({"failures":9,"until":99999999999999})");
    Lock far({store, later.clock(), nullptr, file});
    EXPECT_EQ(far.lockout().waiting(), 300u);
}

// A store whose reads wait for the test to let them go, so that checks can be
// held between the wait test and their outcome.
class GatedStore : public platform::Credentials {
  public:
    explicit GatedStore(platform::Credentials& inner) : inner_(inner) {}
    std::expected<std::optional<std::string>, std::string> read(const platform::CredentialEntry& e) override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait_for(lock, 20s, [&] { return open_; });
        lock.unlock();
        return inner_.read(e);
    }
    std::expected<void, std::string> write(const platform::CredentialEntry& e, std::string_view v) override {
        return inner_.write(e, v);
    }
    std::expected<void, std::string> remove(const platform::CredentialEntry& e) override { return inner_.remove(e); }
    // Waits until `done` holds for the number of reads held (bounded).
    bool wait_for(const std::function<bool(int)>& done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return done(waiting_); });
    }
    void poke() { changed_.notify_all(); }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    platform::Credentials& inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

TEST(LockLockout, ABurstOfChecksIsCountedOneAtATime) {
    platform::fake::FakeCredentials inner;
    inner.put(kTarget, kRight);
    GatedStore store(inner);
    Lock lock({store, [] { return std::chrono::steady_clock::now(); }});
    std::atomic<int> answered{0};
    auto check = [&](std::string password) {
        return std::async(std::launch::async, [&, password] {
            auto got = lock.verify(password);
            ++answered;
            store.poke();
            return got ? std::string("ok") : lock_error_text(got.error());
        });
    };
    std::vector<std::future<std::string>> wrong;
    for (int i = 0; i < 12; ++i) wrong.push_back(check("nope"));
    // Every wrong check is either held inside (past the wait test) or answered.
    ASSERT_TRUE(store.wait_for([&](int held) { return held + answered.load() == 12; }));
    auto right = check("right");
    ASSERT_TRUE(store.wait_for([&](int held) { return held + answered.load() == 13; }));
    store.open();
    EXPECT_EQ(right.get().substr(0, 5), "wait:") << "the right one came after five wrong ones";
    int waits = 0;
    for (auto& w : wrong) waits += w.get().starts_with("wait:");
    EXPECT_GE(waits, 8);
    EXPECT_EQ(lock.lockout().failures(), 5u);
}

class LockCommands : public ::testing::Test {
  protected:
    LockCommands() {
        Confirmation* none = nullptr;
        lock_ = std::make_unique<Lock>(Lock::Parts{store_, clock_.clock(), none});
        rows_ = command_rows(*lock_, {}, [](std::function<void()> body) { body(); });
    }
    std::string run(const std::string& command, Json args = Json::object()) {
        return shown(test::invoke(rows_, command, std::move(args)));
    }
    std::string set(Json args) { return run("lock_set", std::move(args)); }

    test::TempEnv env_;
    platform::fake::FakeCredentials store_;
    ManualClock clock_;
    std::unique_ptr<Lock> lock_;
    std::vector<core::CommandSpec> rows_;
};

TEST_F(LockCommands, SetCheckAndClearFollowTheirOrder) {
    EXPECT_EQ(run("lock_status"), "false");
    EXPECT_EQ(run("lock_verify", {{"password", "x"}}), "notSet");
    EXPECT_EQ(run("lock_clear", {{"current", "x"}}), "notSet");
    EXPECT_EQ(set({{"password", "abc"}}), "short");
    EXPECT_EQ(store_.calls(), 3) << "a short password reads nothing";
    EXPECT_EQ(set({{"password", "ãé✓"}}), "short") << "three code points";
    EXPECT_EQ(set({{"password", "first"}}), "null") << "the first password needs no current one";
    EXPECT_EQ(run("lock_status"), "true");
    EXPECT_EQ(store_.stored(kTarget)->size(), 76u);
    EXPECT_EQ(store_.stored(kTarget)->find("first"), std::string::npos);

    EXPECT_EQ(set({{"password", "abc"}, {"current", "bad"}}), "short");
    EXPECT_EQ(lock_->lockout().failures(), 0u);
    EXPECT_EQ(set({{"password", "second"}}), "wrong") << "no current one is the empty text";
    EXPECT_EQ(set({{"password", "second"}, {"current", nullptr}}), "wrong");
    EXPECT_EQ(lock_->lockout().failures(), 2u);
    EXPECT_EQ(set({{"password", "second"}, {"current", "first"}}), "null");
    EXPECT_EQ(run("lock_verify", {{"password", "first"}}), "wrong");
    EXPECT_EQ(run("lock_verify", {{"password", "second"}}), "null");
    EXPECT_EQ(run("lock_clear", {{"current", "first"}}), "wrong");
    EXPECT_EQ(run("lock_clear", {{"current", "second"}}), "null");
    EXPECT_EQ(store_.stored(kTarget), std::nullopt);
    EXPECT_EQ(run("lock_status"), "false");

    EXPECT_EQ(run("lock_verify"), "command lock_verify missing required key password")
        << "the argument is read before anything";
}

// Mended: a store that cannot be read now (a locked keyring) may hold a
// password, so the status is locked; only a session without any secret
// store, where none could have been kept, reads as no password.
TEST_F(LockCommands, AStoreThatCannotBeReadIsLockedAndOpensNothing) {
    store_.put(kTarget, kRight);
    store_.fail_with(platform::ERROR_INVALID_FLAGS);
    EXPECT_EQ(run("lock_status"), "true");
    EXPECT_EQ(run("lock_verify", {{"password", "right"}}),
              "store:Platform secure storage failure: Windows ERROR_INVALID_FLAGS");
    EXPECT_EQ(run("lock_unlock_store"),
              "Platform secure storage failure: the store cannot be unlocked from here");
    store_.fail_with(platform::ERROR_NO_SUCH_LOGON_SESSION);
    const std::string failed = "store:Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";
    EXPECT_EQ(run("lock_status"), "false");
    EXPECT_EQ(run("lock_verify", {{"password", "anything"}}), failed);
    EXPECT_EQ(set({{"password", "replaced"}}), failed);
    EXPECT_EQ(run("lock_clear", {{"current", "right"}}), failed);
    EXPECT_EQ(lock_->lockout().failures(), 0u);
    store_.fail_with(std::nullopt);
    EXPECT_EQ(store_.stored(kTarget), kRight);

    platform::inject_random_fault_for_test(platform::RandomFault::both);
    EXPECT_EQ(set({{"password", "replaced"}, {"current", "right"}}), "store:random");
    platform::inject_random_fault_for_test(platform::RandomFault::none);
    EXPECT_EQ(store_.stored(kTarget), kRight);
}

// Scripted confirmation steps; records what the logon was given.
struct ScriptedConfirmation : Confirmation {
    std::expected<Hello, std::string> availability = Hello::unavailable;
    std::expected<bool, std::string> hello = true;
    Typed typed;
    bool accepts = true;
    std::vector<std::string> asked;
    std::expected<Hello, std::string> hello_availability() override { return availability; }
    std::expected<bool, std::string> hello_verify(const std::string& message) override {
        asked.push_back("hello:" + message);
        return hello;
    }
    Typed prompt(const std::string& caption, const std::string& message) override {
        asked.push_back("prompt:" + caption + ":" + message);
        return typed;
    }
    bool logon(const std::string& user, const std::optional<std::string>& domain,
               const std::string& password) override {
        asked.push_back("logon:" + user + ":" + domain.value_or("(none)") + ":" + password);
        return accepts;
    }
};

Confirmation::Typed answer(std::uint32_t code, bool buffer = true) {
    Confirmation::Typed t;
    t.code = code;
    t.has_buffer = buffer;
    return t;
}
Confirmation::Typed unpacked(std::string user, std::string domain, std::string password) {
    Confirmation::Typed t;
    t.user = std::move(user);
    t.domain = std::move(domain);
    t.password = std::move(password);
    return t;
}
Confirmation::Typed unpack_failed(std::string message) {
    Confirmation::Typed t;
    t.unpack_error = std::move(message);
    return t;
}

TEST(LockConfirmation, StepsFromHelloToTheLogon) {
    const std::string m = "Confirm it's you to set a new password for Tovel.";
    using Hello = Confirmation::Hello;
    using Typed = Confirmation::Typed;
    const struct {
        std::expected<Hello, std::string> availability;
        std::expected<bool, std::string> hello;
        Typed typed;
        bool accepts;
        std::string want;
        std::string last_step;
    } cases[] = {
        {Hello::available, true, Typed{}, true, "true", "hello:" + m},
        {Hello::available, false, {}, true, "false", "hello:" + m},
        {Hello::available, std::unexpected(std::string("The device is busy.")), {}, true, "The device is busy.",
         "hello:" + m},
        {std::unexpected(std::string("no factory")), true, answer(1223), true, "false", "prompt:Tovel:" + m},
        {Hello::unavailable, true, answer(1223), true, "false", "prompt:Tovel:" + m},
        {Hello::unavailable, true, answer(31), true, "credui 31", "prompt:Tovel:" + m},
        {Hello::unavailable, true, answer(0, false), true, "credui 0", "prompt:Tovel:" + m},
        {Hello::unavailable, true, unpack_failed("The parameter is incorrect."), true,
         "The parameter is incorrect.", "prompt:Tovel:" + m},
        {Hello::unavailable, true, unpacked("ana", "DESK", "pw1"), true, "true", "logon:ana:DESK:pw1"},
        {Hello::unavailable, true, unpacked("WORK\\ana", "DESK", "pw1"), false, "false", "logon:ana:WORK:pw1"},
        {Hello::unavailable, true, unpacked("MicrosoftAccount\\ana@example.com", "", "pw1"), true, "true",
         "logon:ana@example.com:(none):pw1"},
        {Hello::unavailable, true, unpacked("ana@example.com", "microsoftaccount", "pw1"), true, "true",
         "logon:ana@example.com:(none):pw1"},
    };
    for (const auto& c : cases) {
        ScriptedConfirmation s;
        s.availability = c.availability;
        s.hello = c.hello;
        s.typed = c.typed;
        s.accepts = c.accepts;
        auto got = confirm_user(s, m);
        EXPECT_EQ(got ? (*got ? "true" : "false") : got.error(), c.want) << c.last_step;
        ASSERT_FALSE(s.asked.empty());
        EXPECT_EQ(s.asked.back(), c.last_step);
        EXPECT_EQ(s.asked.size(), c.last_step.starts_with("logon") ? 2u : 1u) << "no step after the last";
    }
}

TEST(LockConfirmation, TheSystemsOwnHasNoHelloAndLogsOnOnlyTheSignedInUser) {
    std::vector<std::string> shown;
    auto confirmation = system_confirmation([&](const std::string& caption, const std::string& message) {
        shown.push_back(caption + ": " + message);
        return unpacked("someone-else", "", "whatever");
    });
    EXPECT_EQ(confirm_user(*confirmation, "Confirm."), false) << "another user is refused before PAM";
    EXPECT_EQ(shown, std::vector<std::string>{"Tovel: Confirm."});
    auto without_prompt = system_confirmation(nullptr);
    EXPECT_EQ(confirm_user(*without_prompt, "Confirm."), std::unexpected(std::string("credui 50")));
}

// The prompt on the headless shell, asked from a thread of its own as the
// reset's task does; each case answers (or drops) it in its own way.
TEST(LockConfirmation, TheShellsPromptAnswersOnceWhateverBecomesOfIt) {
    using Typed = Confirmation::Typed;
    enum class Then { cancel, type, loop_ends, refused, dropped };
    const struct {
        Then then;
        std::uint32_t code;
        std::string password;
    } cases[] = {
        {Then::cancel, kPromptCancelled, ""},
        {Then::type, 0, "pw 1"},
        {Then::loop_ends, kPromptCancelled, ""},
        {Then::refused, kPromptNotSupported, ""},
        {Then::dropped, kPromptNotSupported, ""},
    };
    for (const auto& c : cases) {
        shell::HeadlessShell shell;
        shell.start();
        ShowPasswordPrompt show = [&](shell::PasswordPromptSpec spec, shell::PasswordDone done) {
            if (c.then == Then::refused) return false;
            if (c.then == Then::dropped) return shell.run_on_main([done] {});
            return shell.run_on_main([&shell, spec, done] { (void)shell.show_password_prompt(spec, done); });
        };
        auto asked = std::async(std::launch::async, [&] { return prompt_signed_in_user(show, "Tovel", "Confirm."); });
        if (c.then == Then::cancel || c.then == Then::type || c.then == Then::loop_ends) {
            ASSERT_TRUE(shell.wait_password_prompts(1, 10s));
            if (c.then == Then::loop_ends) {
                shell.exit(0);
                ASSERT_TRUE(shell.wait_exit(10s));
            } else {
                ASSERT_TRUE(shell.answer_password_prompt(c.then == Then::type ? shell::PasswordAnswer(c.password)
                                                                              : std::nullopt));
            }
        }
        ASSERT_EQ(asked.wait_for(10s), std::future_status::ready) << static_cast<int>(c.then);
        const Typed typed = asked.get();
        EXPECT_EQ(typed.code, c.code) << static_cast<int>(c.then);
        EXPECT_EQ(typed.password, c.password);
        if (c.then == Then::type) {
            EXPECT_EQ(typed.user, *platform::current_user_name());
            const auto shown = shell.password_prompts();
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].owner, "island");
            EXPECT_EQ(shown[0].caption, "Tovel");
            EXPECT_EQ(shown[0].message, "Confirm.");
            EXPECT_EQ(shown[0].user, typed.user);
        }
    }
}

TEST_F(LockCommands, AResetNeedsAFreshConfirmationAndUsesItOnce) {
    ScriptedConfirmation confirm;
    lock_ = std::make_unique<Lock>(Lock::Parts{store_, clock_.clock(), &confirm});
    rows_ = command_rows(*lock_, {}, [](std::function<void()> body) { body(); });
    store_.put(kTarget, kRight);
    for (int i = 0; i < 5; ++i) (void)run("lock_verify", {{"password", "nope"}});
    ASSERT_EQ(run("lock_verify", {{"password", "right"}}), "wait:30");

    EXPECT_EQ(run("lock_reset", {{"password", "fresh"}}), "notAllowed");
    confirm.typed = answer(1223);
    EXPECT_EQ(run("lock_forgot"), "cancelled");
    EXPECT_EQ(run("lock_reset", {{"password", "fresh"}}), "notAllowed");

    confirm.typed = unpacked("ana", "", "her windows password");
    EXPECT_EQ(run("lock_forgot"), "null");
    EXPECT_EQ(test::log_lines().back(), "lock: reset allowed by the system");
    EXPECT_EQ(run("lock_reset", {{"password", "abc"}}), "short") << "the window survives";
    clock_.now += 299s;
    EXPECT_EQ(run("lock_reset", {{"password", "fresh"}}), "null");
    EXPECT_EQ(run("lock_verify", {{"password", "fresh"}}), "null") << "the lockout was cleared";
    EXPECT_EQ(run("lock_reset", {{"password", "again"}}), "notAllowed");

    EXPECT_EQ(run("lock_forgot"), "null");
    clock_.now += 301s;
    EXPECT_EQ(run("lock_reset", {{"password", "late1"}}), "notAllowed");
    EXPECT_EQ(run("lock_reset", {{"password", "late2"}}), "notAllowed");
    EXPECT_EQ(run("lock_verify", {{"password", "fresh"}}), "null");
    for (const auto& line : test::log_lines()) EXPECT_EQ(line.find("her windows password"), std::string::npos);
}

TEST(LockMode, TheTrayFollowsChangesAndTheShortcutsAndSettingsEveryCall) {
    std::vector<std::string> did;
    bool settings_open = true;
    LockMode mode{[&] { did.push_back("tray"); }, [&] { did.push_back("unregister"); },
                  [&] { did.push_back("register"); }, [&] { return settings_open; },
                  [&] {
                      did.push_back("close settings");
                      settings_open = false;
                  }};
    platform::fake::FakeCredentials store;
    store.put(kTarget, kRight);
    Lock lock({store, [] { return std::chrono::steady_clock::time_point{}; }});
    auto rows = command_rows(lock, mode, [](std::function<void()> body) { body(); });
    locked_mode() = false;
    EXPECT_EQ(shown(test::invoke(rows, "lock_mode", {{"on", true}})), "null");
    EXPECT_EQ(shown(test::invoke(rows, "lock_mode", {{"on", true}})), "null");
    EXPECT_TRUE(locked_mode().load());
    EXPECT_EQ(shown(test::invoke(rows, "lock_verify", {{"password", "right"}})), "null");
    EXPECT_EQ(shown(test::invoke(rows, "lock_mode", {{"on", false}})), "null");
    EXPECT_EQ(shown(test::invoke(rows, "lock_mode", {{"on", false}})), "null") << "already unlocked";
    EXPECT_EQ(did, (std::vector<std::string>{"tray", "unregister", "close settings", "unregister", "tray", "register",
                                             "register"}));
    EXPECT_FALSE(locked_mode().load());
    EXPECT_NE(shown(test::invoke(rows, "lock_mode", {{"on", "yes"}})), "null");
}

TEST(LockMode, LeavingItTakesASuccessfulCheckOfTheSameFlow) {
    test::TempEnv env;
    platform::fake::FakeCredentials store;
    store.put(kTarget, kRight);
    Lock lock({store, [] { return std::chrono::steady_clock::time_point{}; }});
    auto rows = command_rows(lock, {}, [](std::function<void()> body) { body(); });
    auto run = [&](const std::string& command, Json args) { return shown(test::invoke(rows, command, args)); };
    locked_mode() = false;
    EXPECT_EQ(run("lock_verify", {{"password", "right"}}), "null") << "a check before locking";
    EXPECT_EQ(run("lock_mode", {{"on", true}}), "null");
    EXPECT_EQ(run("lock_mode", {{"on", false}}), "notAllowed") << "locking dropped the earlier check";
    EXPECT_EQ(run("lock_verify", {{"password", "nope"}}), "wrong");
    EXPECT_EQ(run("lock_mode", {{"on", false}}), "notAllowed");
    EXPECT_TRUE(locked_mode().load());
    EXPECT_EQ(run("lock_verify", {{"password", "right"}}), "null");
    EXPECT_EQ(run("lock_mode", {{"on", false}}), "null");
    EXPECT_FALSE(locked_mode().load());
    EXPECT_EQ(run("lock_mode", {{"on", true}}), "null");
    EXPECT_EQ(run("lock_mode", {{"on", false}}), "notAllowed") << "one check, one unlock";
    store.put(kTarget, "");
    EXPECT_EQ(run("lock_verify", {{"password", "x"}}), "notSet");
    EXPECT_EQ(run("lock_mode", {{"on", false}}), "null") << "no password left to keep it locked";
    locked_mode() = false;
}

class LockOnKeyring : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::keyring_session()) GTEST_SKIP() << "runs on a session bus of its own";
        store_ = platform::secret_service_credentials();
        lock_ = std::make_unique<Lock>(Lock::Parts{*store_, [] { return std::chrono::steady_clock::now(); }});
        rows_ = command_rows(*lock_, {}, [](std::function<void()> body) { body(); });
    }
    void TearDown() override {
        if (store_) (void)store_->remove(*secrets::secret_entry(kLockName));
    }
    std::string run(const std::string& command, Json args = Json::object()) {
        return shown(test::invoke(rows_, command, std::move(args)));
    }
    std::unique_ptr<platform::Credentials> store_;
    std::unique_ptr<Lock> lock_;
    std::vector<core::CommandSpec> rows_;
};

TEST_F(LockOnKeyring, SetVerifyChangeAndClearWithoutThePasswordInTheEntry) {
    EXPECT_EQ(run("lock_status"), "false");
    EXPECT_EQ(run("lock_set", {{"password", "kéy one"}}), "null");
    auto stored = test::keyring_session()->secret_tool({"lookup", "service", std::string(secrets::kService),
                                                        "username", std::string(kLockName)});
    ASSERT_TRUE(stored) << "the record is an item of the keyring";
    EXPECT_EQ(stored->size(), 76u) << *stored;
    EXPECT_EQ(stored->find("kéy one"), std::string::npos);
    EXPECT_EQ(run("lock_verify", {{"password", "kéy one"}}), "null");
    EXPECT_EQ(run("lock_set", {{"password", "key two"}, {"current", "kéy one"}}), "null");
    EXPECT_EQ(run("lock_verify", {{"password", "kéy one"}}), "wrong");
    EXPECT_EQ(run("lock_verify", {{"password", "key two"}}), "null");

    test::keyring_session()->stop_keyring();
    const auto verify = run("lock_verify", {{"password", "anything"}});
    const auto status = run("lock_status");
    test::keyring_session()->start_keyring();
    EXPECT_EQ(verify.rfind("store:", 0), 0u) << verify;
    EXPECT_EQ(status, "false");
    EXPECT_EQ(lock_->lockout().failures(), 0u);

    EXPECT_EQ(run("lock_clear", {{"current", "key two"}}), "null");
    EXPECT_EQ(run("lock_status"), "false");
}

// Mended: a keyring locked during the run, or locked when the program
// starts, keeps the lock shut and says why; nothing is counted.
TEST_F(LockOnKeyring, ALockedKeyringKeepsTheLockShutDuringTheRunAndAtTheStart) {
    ASSERT_EQ(run("lock_set", {{"password", "key one"}}), "null");
    ASSERT_TRUE(test::keyring_session()->lock_keyring());
    const std::string status = run("lock_status");
    const std::string verify = run("lock_verify", {{"password", "key one"}});
    // The program starts again: a new lock over the same keyring.
    Lock restarted(Lock::Parts{*store_, [] { return std::chrono::steady_clock::now(); }});
    const bool at_start = restarted.status();
    test::keyring_session()->stop_keyring();  // unlocked again by the next start
    test::keyring_session()->start_keyring();

    EXPECT_EQ(status, "true");
    EXPECT_EQ(verify, "store:Platform secure storage failure: the keyring is locked");
    EXPECT_TRUE(at_start);
    EXPECT_EQ(lock_->lockout().failures(), 0u);
    EXPECT_EQ(run("lock_verify", {{"password", "key one"}}), "null");
    EXPECT_EQ(run("lock_unlock_store"), "null") << "an open keyring needs no prompt";
}

}  // namespace
}  // namespace tovel::island::lock
