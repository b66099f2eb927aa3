#include "mail/gmail_connect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <future>
#include <thread>

#include "core/log.h"
#include "core/secrets.h"
#include "mail/testing/tls_peer.h"
#include "platform/fake/credentials.h"
#include "settings/store.h"
#include "tests/support/fake_host.h"
#include "tests/support/loopback_server.h"
#include "tests/support/programs.h"
#include "tests/support/temp_env.h"

namespace tovel::mail {
namespace {

using namespace std::chrono_literals;
using Connected = std::expected<ConnectedAccount, std::string>;

constexpr const char* kPassword = "abcdefghijklmnop";

// python3-aiosmtpd with TLS from the first byte and AUTH PLAIN.
struct SmtpServer {
    SmtpServer() {
        const auto& certs = testing::test_certs();
        child = test::spawn({"/usr/bin/python3", TOVEL_MAIL_SERVERS "/smtp_server.py",
                             certs.server.cert.string(), certs.server.key.string(), kPassword},
                            {}, false, true);
        auto line = next_line();
        if (line && line->starts_with("READY ")) port = std::stoi(line->substr(6));
    }
    ~SmtpServer() {
        ::kill(child.pid, SIGTERM);
        test::wait_child(child.pid, 10s);
        ::close(child.out);
    }
    std::optional<std::string> next_line() {
        return test::read_until_end(child.out, std::chrono::steady_clock::now() + 20s, true);
    }
    test::Spawned child;
    int port = 0;
};

class GmailConnect : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(server_.port, 0) << "the SMTP server did not start"; }

    Connected connect(std::string provider, std::string address, std::string password) {
        return testing::run_task(blocking_, mail_connect(services_, provider, address, password));
    }
    std::optional<std::string> stored(const char* name) { return secrets_->read_secret(name); }

    test::TempEnv env_;
    SmtpServer server_;
    test::ScopedEnv ca_{"TOVEL_TEST_MAIL_CA", testing::test_certs().ca.string()};
    test::ScopedEnv door_{"TOVEL_TEST_GMAIL_SMTP", "127.0.0.1:" + std::to_string(server_.port)};
    test::FakeHost host_;
    platform::fake::FakeCredentials store_;
    std::shared_ptr<secrets::Secrets> secrets_ = std::make_shared<secrets::Secrets>(store_);
    std::shared_ptr<settings::SettingsStore> settings_ =
        std::make_shared<settings::SettingsStore>(settings::Settings{});
    asio::thread_pool blocking_{2};
    asio::io_context io_;
    MailServices services_{settings_, host_, secrets_, blocking_, io_.get_executor(), {}, {}, {}};
};

TEST_F(GmailConnect, StoresTheCleanedPasswordAndTheSlot) {
    while (wait_inbox_wake(0ms)) {
    }
    (void)take_inbox_stale();
    auto done = connect("gmail", "  ana@gmail.com \t", " abcd efgh\u00a0ijkl mnop ");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(to_json(*done).dump(),
              R"({"id":"gmail","provider":"gmail","address":"ana@gmail.com"})");
    EXPECT_EQ(server_.next_line(), "AUTH ana@gmail.com abcdefghijklmnop\n");
    EXPECT_EQ(stored("gmail-app-password"), kPassword);
    EXPECT_EQ(mail_accounts(settings_.get()).gmail, "ana@gmail.com");
    EXPECT_NE(test::read_file(core::settings_path()).find("ana@gmail.com"), std::string::npos);
    host_.drain();
    auto event = host_.wait_for("settings-changed", 5s);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->payload["mailAccounts"]["gmail"], "ana@gmail.com");
    EXPECT_NE(
        test::read_file(core::local_dir() / "tovel.log").find("mail: Gmail connected as gmail"),
        std::string::npos);
    EXPECT_TRUE(take_inbox_stale());
    EXPECT_TRUE(wait_inbox_wake(0ms));

    // A second address takes gmail-2; reconnecting it with a new password keeps the slot.
    ASSERT_TRUE(connect("gmail", "bo@gmail.com", kPassword));
    auto again = connect("gmail", "BO@gmail.com", "abcd efgh ijkl mnop");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->id, "gmail-2");
    EXPECT_EQ(stored("gmail-app-password-2"), kPassword);
    EXPECT_EQ(find_mail_account(*settings_, "gmail-2"), "BO@gmail.com");
    EXPECT_NE(
        test::read_file(core::local_dir() / "tovel.log").find("mail: Gmail connected as gmail-2"),
        std::string::npos);
}

TEST_F(GmailConnect, ARejectedPasswordLeavesTheOldOne) {
    ASSERT_TRUE(connect("gmail", "ana@gmail.com", kPassword));
    EXPECT_EQ(connect("gmail", "ana@gmail.com", "wrongwrongwrongw"),
              std::unexpected(std::string("badPassword")));
    EXPECT_EQ(stored("gmail-app-password"), kPassword);
    // A new address that fails stores nothing at all.
    EXPECT_EQ(connect("gmail", "new@gmail.com", "wrongwrongwrongw"),
              std::unexpected(std::string("badPassword")));
    EXPECT_EQ(stored("gmail-app-password-2"), std::nullopt);
    EXPECT_EQ(find_mail_account(*settings_, "gmail-2"), "");
}

TEST_F(GmailConnect, InputProblemsAnswerWithoutAConnection) {
    // Nothing listens here: a connection attempt would answer "offline".
    test::LoopbackSocket gone(-1);
    services_.smtp.server = {"127.0.0.1", ntohs(gone.address.sin_port)};
    struct Case {
        std::string provider, address, password, want;
    };
    const std::vector<Case> cases = {
        {"outlook", "ana@gmail.com", kPassword, "api: unsupported"},
        {"Gmail", "ana@gmail.com", kPassword, "api: unsupported"},
        {"gmail", "ana@gmail.com", "  \t \u3000 ", "badPassword"},
        {"gmail", "ana@gmail.com", "", "badPassword"},
        {"gmail", "ana gmail.com", kPassword, "badPassword"},
        {"gmail", "@gmail.com", kPassword, "badPassword"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(connect(c.provider, c.address, c.password), std::unexpected(c.want)) << c.address;
    EXPECT_EQ(connect("gmail", "ana@gmail.com", kPassword),
              std::unexpected(std::string("offline")));
    EXPECT_EQ(store_.calls(), 0);

    // Four other addresses hold every slot.
    for (const auto& [id, address] : std::vector<std::pair<std::string, std::string>>{
             {"gmail", "a@x"}, {"gmail-2", "b@x"}, {"gmail-3", "c@x"}, {"gmail-4", "d@x"}})
        save_mail_account(*settings_, nullptr, id, address);
    EXPECT_EQ(connect("gmail", "e@x", kPassword), std::unexpected(std::string("tooManyAccounts")));
}

TEST_F(GmailConnect, TwoConcurrentConnectsEndInTwoSlots) {
    using namespace asio::experimental::awaitable_operators;
    auto both =
        testing::run_task(blocking_, [&]() -> asio::awaitable<std::pair<Connected, Connected>> {
            auto [a, b] = co_await (mail_connect(services_, "gmail", "one@gmail.com", kPassword) &&
                                    mail_connect(services_, "gmail", "two@gmail.com", kPassword));
            co_return std::pair{std::move(a), std::move(b)};
        }());
    ASSERT_TRUE(both.first && both.second);
    EXPECT_NE(both.first->id, both.second->id);
    const auto a = mail_accounts(settings_.get());
    EXPECT_EQ(find_mail_account(a, both.first->id), "one@gmail.com");
    EXPECT_EQ(find_mail_account(a, both.second->id), "two@gmail.com");
}

TEST_F(GmailConnect, AnUnwritableSettingsFileIsReportedButTheAccountStays) {
    test::write_file(core::data_dir(), "not a folder");
    (void)take_inbox_stale();
    auto done = connect("gmail", "ana@gmail.com", kPassword);
    ASSERT_FALSE(done);
    EXPECT_FALSE(done.error().empty());
    EXPECT_FALSE(done.error().starts_with("api: ")) << done.error();
    EXPECT_EQ(stored("gmail-app-password"), kPassword);
    EXPECT_EQ(mail_accounts(settings_.get()).gmail, "ana@gmail.com");
    EXPECT_TRUE(host_.wait_for("settings-changed", 5s));
    const std::string log = test::read_file(core::local_dir() / "tovel.log");
    EXPECT_NE(log.find("could not save settings: "), std::string::npos);
    EXPECT_NE(log.find("mail: Gmail connected as gmail"), std::string::npos);
    EXPECT_TRUE(take_inbox_stale());
}

TEST_F(GmailConnect, AStoreFailureIsTheCommandsFailure) {
    store_.fail_with(5);  // access denied
    auto done = connect("gmail", "ana@gmail.com", kPassword);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("api: ")) << done.error();
    EXPECT_EQ(mail_accounts(settings_.get()).gmail, "");
}

TEST_F(GmailConnect, TheCommandAnswersThePage) {
    auto guard = asio::make_work_guard(io_);
    std::thread worker([&] { io_.run(); });
    auto services = std::shared_ptr<MailServices>(&services_, [](MailServices*) {});
    auto rows = command_rows(services);
    ASSERT_EQ(rows.size(), 10u);
    for (const auto& row : rows)
        EXPECT_EQ(row.runs, row.name == "mail_inbox" || row.name == "mail_disconnect"
                                ? core::Runs::main
                                : core::Runs::task)
            << row.name;
    auto call = [&](std::size_t row, core::Json args) {
        std::promise<core::Reply> answer;
        core::Invocation inv;
        inv.command = rows[row].name;
        inv.args = std::move(args);
        rows[row].handler(inv, [&](core::Reply r) { answer.set_value(std::move(r)); });
        auto future = answer.get_future();
        EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
        return future.get();
    };
    EXPECT_EQ(rows[0].name, "mail_connect");
    auto ok =
        call(0, {{"provider", "gmail"}, {"address", "ana@gmail.com"}, {"password", kPassword}});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->dump(), R"({"id":"gmail","provider":"gmail","address":"ana@gmail.com"})");
    auto missing = call(0, {{"provider", "gmail"}, {"address", "ana@gmail.com"}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("password"), std::string::npos);

    // The folder and message rows read their arguments and answer the task's error.
    EXPECT_EQ(rows[1].name, "mail_folder");
    EXPECT_EQ(rows[2].name, "mail_open");
    EXPECT_EQ(call(1, {{"account", "outlook"}, {"folder", "sent"}}),
              std::unexpected(std::string("reconnect")));
    EXPECT_EQ(call(1, {{"account", "gmail"}, {"folder", "inbox"}}),
              std::unexpected(std::string("api: unknown folder")));
    EXPECT_EQ(call(2, {{"account", "gmail-2"}, {"folder", "sent"}, {"uid", 4}}),
              std::unexpected(std::string("reconnect")));
    EXPECT_EQ(call(2, {{"account", "gmail"}, {"folder", "sent"}, {"uid", -1}}),
              std::unexpected(std::string("api: not found")));
    EXPECT_FALSE(call(2, {{"account", "gmail"}, {"folder", "sent"}}));
    EXPECT_EQ(rows[3].name, "mail_connect_outlook");
    EXPECT_EQ(call(3, {{"clientId", "{0a1b2c3d-4e5f-6789-abcd-ef0123456789}"}}),
              std::unexpected(std::string("badClient")));
    auto no_client = call(3, core::Json::object());
    ASSERT_FALSE(no_client);
    EXPECT_NE(no_client.error().find("clientId"), std::string::npos) << no_client.error();
    EXPECT_EQ(rows[4].name, "mail_page");
    const core::Json page = {
        {"account", "outlook"}, {"folder", "inbox"}, {"words", ""}, {"cursor", "https://x.test/"}};
    EXPECT_EQ(call(4, page), std::unexpected(std::string("api: bad cursor")));
    core::Json negative = page;
    negative["skip"] = -1;
    EXPECT_EQ(call(4, negative), std::unexpected(std::string("api: bad skip")));
    auto no_account = call(4, core::Json::object());
    ASSERT_FALSE(no_account);
    EXPECT_NE(no_account.error().find("account"), std::string::npos) << no_account.error();
    guard.reset();
    io_.stop();
    worker.join();
}

}  // namespace
}  // namespace tovel::mail
