// mail_disconnect against a real gnome-keyring on a D-Bus session of its own.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <optional>
#include <set>

#include "core/dispatch.h"
#include "core/log.h"
#include "core/secrets.h"
#include "mail/gmail_connect.h"
#include "mail/inbox.h"
#include "platform/credentials.h"
#include "settings/store.h"
#include "support/fake_host.h"
#include "support/keyring_session.h"
#include "support/temp_env.h"

namespace tovel::mail {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] const bool kSession = test::add_keyring_environment();

const std::vector<std::string> kNames = {
    "gmail-app-password", "gmail-app-password-2", "outlook-token-1",   "outlook-token-2",
    "outlook-token-3",    "outlook-token-4",      "outlook-2-token-1", "outlook-2-token-2",
    "outlook-2-token-3",  "outlook-2-token-4"};

// The keyring, with one entry's delete made to fail.
class FailingRemove : public platform::Credentials {
  public:
    explicit FailingRemove(platform::Credentials& real) : real_(real) {}
    std::expected<std::optional<std::string>, std::string> read(
        const platform::CredentialEntry& e) override {
        return real_.read(e);
    }
    std::expected<void, std::string> write(const platform::CredentialEntry& e,
                                           std::string_view value) override {
        return real_.write(e, value);
    }
    std::expected<void, std::string> remove(const platform::CredentialEntry& e) override {
        if (!fail_on.empty() && e.user == fail_on)
            return std::unexpected(std::string("store: refused"));
        return real_.remove(e);
    }
    std::string fail_on;

  private:
    platform::Credentials& real_;
};

settings::Settings configured() {
    settings::Settings s;
    s.mailAccounts.gmail = "a@gmail.com";
    s.mailAccounts.outlook = "o@outlook.com";
    s.mailAccounts.extra = {
        {"gmail-2", "b@gmail.com"}, {"outlook-2", "p@outlook.com"}, {"gmail-2", "b@gmail.com"}};
    return s;
}

std::string accounts_of(const settings::MailAccountsPref& a) {
    std::string out = a.gmail + "|" + a.outlook;
    for (const auto& e : a.extra) out += "|" + e.id;
    return out;
}

TEST(MailDisconnect, DeletesTheAccountsEntriesThenTheAccount) {
    if (!test::keyring_session()) GTEST_SKIP() << "runs on a session bus of its own";
    auto real = platform::secret_service_credentials();
    FailingRemove store(*real);
    auto secrets = std::make_shared<secrets::Secrets>(store);

    struct Case {
        std::string id;
        std::vector<std::string> missing_before;  // entries not stored for the case
        std::string fail_on;
        std::optional<std::string> error;  // nothing: success
        std::set<std::string> deleted;
        std::string accounts_after;
    };
    const std::string untouched = "a@gmail.com|o@outlook.com|gmail-2|outlook-2|gmail-2";
    const Case cases[] = {
        {"gmail",
         {},
         "",
         std::nullopt,
         {"gmail-app-password"},
         "|o@outlook.com|gmail-2|outlook-2|gmail-2"},
        {"gmail",
         {"gmail-app-password"},
         "",
         std::nullopt,
         {"gmail-app-password"},
         "|o@outlook.com|gmail-2|outlook-2|gmail-2"},
        // Listed twice: both go.
        {"gmail-2",
         {},
         "",
         std::nullopt,
         {"gmail-app-password-2"},
         "a@gmail.com|o@outlook.com|outlook-2"},
        {"outlook",
         {},
         "",
         std::nullopt,
         {"outlook-token-1", "outlook-token-2", "outlook-token-3", "outlook-token-4"},
         "a@gmail.com||gmail-2|outlook-2|gmail-2"},
        {"outlook-2",
         {},
         "",
         std::nullopt,
         {"outlook-2-token-1", "outlook-2-token-2", "outlook-2-token-3", "outlook-2-token-4"},
         "a@gmail.com|o@outlook.com|gmail-2|gmail-2"},
        // The earlier deletes stay done; the account stays.
        {"outlook",
         {},
         "outlook-token-3",
         "store: refused",
         {"outlook-token-1", "outlook-token-2"},
         untouched},
        {"yahoo", {}, "", "api: unsupported", {}, untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + (c.fail_on.empty() ? "" : " failing " + c.fail_on));
        test::TempEnv env;
        test::FakeHost host;
        for (const auto& name : kNames) ASSERT_TRUE(secrets->write_secret(name, "value-" + name));
        for (const auto& name : c.missing_before) ASSERT_TRUE(secrets->delete_secret(name));
        store.fail_on = c.fail_on;
        auto settings = std::make_shared<settings::SettingsStore>(configured());
        asio::thread_pool blocking{1};
        asio::io_context io;
        auto services =
            std::make_shared<MailServices>(settings, host, secrets, blocking, io.get_executor());
        (void)take_inbox_stale();

        core::Invocation inv;
        inv.command = "mail_disconnect";
        inv.args = {{"account", c.id}};
        std::optional<core::Reply> reply;
        for (const auto& row : command_rows(services))
            if (row.name == "mail_disconnect")
                row.handler(inv, [&](core::Reply r) { reply = std::move(r); });
        ASSERT_TRUE(reply);
        host.drain();
        if (c.error) {
            ASSERT_FALSE(*reply);
            EXPECT_EQ(reply->error(), *c.error);
        } else {
            ASSERT_TRUE(*reply) << reply->error();
            EXPECT_TRUE((*reply)->is_null());
        }
        for (const auto& name : kNames)
            EXPECT_EQ(secrets->read_secret(name).has_value(), !c.deleted.contains(name)) << name;
        EXPECT_EQ(accounts_of(mail_accounts(settings.get())), c.accounts_after);
        const bool changed = !c.error;
        EXPECT_EQ(host.wait_for("settings-changed", changed ? 5s : 0ms).has_value(), changed);
        EXPECT_EQ(std::filesystem::exists(core::settings_path()), changed);
        EXPECT_EQ(take_inbox_stale(), changed);
        if (changed) {
            const std::string line =
                std::string(c.id.starts_with("gmail") ? "mail: Gmail " : "mail: Outlook ") + c.id +
                " disconnected";
            EXPECT_NE(test::read_file(core::local_dir() / "tovel.log").find(line),
                      std::string::npos);
        }
    }
    store.fail_on.clear();
    for (const auto& name : kNames) (void)secrets->delete_secret(name);
}

// A suffix that names no stored secret is refused, and the account stays.
TEST(MailDisconnect, AnIdWithoutEntryNamesStays) {
    if (!test::keyring_session()) GTEST_SKIP() << "runs on a session bus of its own";
    test::TempEnv env;
    test::FakeHost host;
    auto real = platform::secret_service_credentials();
    auto secrets = std::make_shared<secrets::Secrets>(*real);
    auto settings = std::make_shared<settings::SettingsStore>(configured());
    asio::thread_pool blocking{1};
    asio::io_context io;
    MailServices services{settings, host, secrets, blocking, io.get_executor(), {}, {}, {}};
    auto failed = mail_disconnect(services, "gmail-9");
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->empty());
    EXPECT_EQ(accounts_of(mail_accounts(settings.get())),
              "a@gmail.com|o@outlook.com|gmail-2|outlook-2|gmail-2");
}

}  // namespace
}  // namespace tovel::mail
