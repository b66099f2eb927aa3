// mail_send against real peers: python3-aiosmtpd as Gmail's submission
// server (TLS from the first byte, AUTH PLAIN), dovecot for the forwarded
// message and the sent draft, and a loopback Graph for Outlook.
#include "mail/send.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <future>

#include "core/base64.h"
#include "core/log.h"
#include "core/secrets.h"
#include "mail/gmail_connect.h"
#include "mail/outlook_inbox.h"
#include "mail/testing/dovecot.h"
#include "mail/testing/tls_peer.h"
#include "platform/fake/credentials.h"
#include "settings/store.h"
#include "tests/support/fake_host.h"
#include "tests/support/loopback_server.h"
#include "tests/support/programs.h"
#include "tests/support/temp_env.h"

namespace tovel::mail {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using test::HttpAnswer;
using test::HttpRequest;

constexpr const char* kPassword = "abcdefghijklmnop";
const MessageStamp kStamp{
    std::chrono::system_clock::time_point(std::chrono::seconds(1'798'410'645)), 4321};
MessageStamp fixed_stamp() { return kStamp; }

std::string log_text() { return test::read_file(core::local_dir() / "tovel.log"); }

// The send server of testdata/servers, logging what it hears into a file.
struct SendServer {
    SendServer() {
        log =
            fs::temp_directory_path() / ("tovel-smtp-send-" + std::to_string(::getpid()) + ".log");
        const auto& certs = testing::test_certs();
        child = test::spawn(
            {"/usr/bin/python3", TOVEL_MAIL_SERVERS "/smtp_send_server.py",
             certs.server.cert.string(), certs.server.key.string(), kPassword, log.string()},
            {}, false, true);
        auto line = test::read_until_end(child.out, std::chrono::steady_clock::now() + 20s, true);
        if (line && line->starts_with("READY ")) port = std::stoi(line->substr(6));
    }
    ~SendServer() {
        ::kill(child.pid, SIGTERM);
        test::wait_child(child.pid, 10s);
        ::close(child.out);
        std::error_code ignored;
        fs::remove(log, ignored);
    }
    // The lines heard since the last call.
    std::vector<std::string> heard() {
        std::vector<std::string> out;
        const auto lines = test::read_lines(log);
        for (std::size_t i = seen; i < lines.size(); ++i) out.push_back(lines[i]);
        seen = lines.size();
        return out;
    }
    fs::path log;
    test::Spawned child;
    int port = 0;
    std::size_t seen = 0;
};

class MailSend : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { smtp_ = new SendServer; }
    static void TearDownTestSuite() {
        delete smtp_;
        smtp_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(smtp_->port, 0) << "the SMTP server did not start";
        (void)smtp_->heard();
        services_.smtp.server = {"127.0.0.1", static_cast<std::uint16_t>(smtp_->port)};
        fs::create_directories(core::inbox_dir());
    }
    void use_gmail(const std::string& address) {
        ASSERT_FALSE(save_mail_account(*settings_, nullptr, "gmail", address));
        ASSERT_TRUE(secrets_->write_secret("gmail-app-password", kPassword));
    }
    OutgoingMail mail(std::vector<std::string> to = {"bo@x.test"}) const {
        OutgoingMail m;
        m.from = "gmail";
        m.to = std::move(to);
        m.subject = "Olá";
        m.body = "Hi.\n.\n..dots";
        return m;
    }
    std::expected<void, std::string> send(OutgoingMail m) {
        return testing::run_task(blocking_, mail_send(services_, std::move(m), fixed_stamp));
    }
    static std::vector<std::string> starting(const std::vector<std::string>& lines,
                                             std::string_view word) {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.starts_with(word)) out.push_back(l);
        return out;
    }
    static std::string received(const std::vector<std::string>& lines) {
        auto messages = starting(lines, "MESSAGE ");
        if (messages.size() != 1) return "<" + std::to_string(messages.size()) + " messages>";
        return core::decode_base64(messages[0].substr(8)).value_or("<bad base64>");
    }

    static SendServer* smtp_;
    test::TempEnv env_;
    test::ScopedEnv ca_{"TOVEL_TEST_MAIL_CA", testing::test_certs().ca.string()};
    test::FakeHost host_;
    platform::fake::FakeCredentials store_;
    std::shared_ptr<secrets::Secrets> secrets_ = std::make_shared<secrets::Secrets>(store_);
    std::shared_ptr<settings::SettingsStore> settings_ =
        std::make_shared<settings::SettingsStore>(settings::Settings{});
    asio::thread_pool blocking_{2};
    asio::io_context io_;
    MailServices services_{settings_, host_, secrets_, blocking_, io_.get_executor(), {}, {}, {}};
};
SendServer* MailSend::smtp_ = nullptr;

TEST_F(MailSend, TheSmtpDialogueByTheServersAnswers) {
    const std::vector<std::string> three = {"bo@x.test", "caio@y.test", "dani@z.test"};
    struct Case {
        const char* name;
        std::string sender;
        std::string password = kPassword;
        std::expected<void, std::string> want = {};
        std::vector<std::string> steps;  // what the server heard, MESSAGE lines aside
    };
    const std::vector<Case> cases = {
        {"three recipients in order",
         "ana@x.test",
         kPassword,
         {},
         {"AUTH ana@x.test", "MAIL ana@x.test", "RCPT bo@x.test", "RCPT caio@y.test",
          "RCPT dani@z.test", "DATA", "QUIT"}},
        {"550 on the second: no DATA",
         "refuse-second@x.test",
         kPassword,
         std::unexpected("api: 550 5.1.1 The email account that you tried to reach does not exist"),
         {"AUTH refuse-second@x.test", "MAIL refuse-second@x.test", "RCPT bo@x.test",
          "RCPT caio@y.test"}},
        {"535 for a wrong password",
         "ana@x.test",
         "wrongwrongwrongw",
         std::unexpected("badPassword"),
         {"AUTH ana@x.test"}},
        {"552 after the transfer",
         "big@x.test",
         kPassword,
         std::unexpected("tooBig"),
         {"AUTH big@x.test", "MAIL big@x.test", "RCPT bo@x.test", "RCPT caio@y.test",
          "RCPT dani@z.test", "DATA"}},
        {"a close after 354",
         "close@x.test",
         kPassword,
         std::unexpected("offline"),
         {"AUTH close@x.test", "MAIL close@x.test", "RCPT bo@x.test", "RCPT caio@y.test",
          "RCPT dani@z.test", "DATA"}},
        {"QUIT refused after 250",
         "noquit@x.test",
         kPassword,
         {},
         {"AUTH noquit@x.test", "MAIL noquit@x.test", "RCPT bo@x.test", "RCPT caio@y.test",
          "RCPT dani@z.test", "DATA", "QUIT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_gmail(c.sender);
        ASSERT_TRUE(secrets_->write_secret("gmail-app-password", c.password));
        const std::size_t logged = log_text().size();
        EXPECT_EQ(send(mail(three)), c.want);
        const auto heard = smtp_->heard();
        std::vector<std::string> steps;
        for (const auto& l : heard)
            if (!l.starts_with("MESSAGE ")) steps.push_back(l);
        EXPECT_EQ(steps, c.steps);
        const std::string line = "mail: sent from Gmail to 3 recipient(s)";
        EXPECT_EQ(log_text().find(line, logged) != std::string::npos, c.want.has_value());
        if (c.want || c.want.error() == "tooBig") {
            // The server holds exactly the message as built.
            auto built = build_outgoing_message(c.sender, mail(three), {}, kStamp);
            ASSERT_TRUE(built);
            EXPECT_EQ(received(heard), *built);
        }
    }
}

TEST_F(MailSend, FailuresBeforeTheServerSendNothing) {
    use_gmail("ana@x.test");
    OutgoingMail other = mail();
    other.from = "yahoo";
    EXPECT_EQ(send(other), std::unexpected(std::string("noAccount")));
    OutgoingMail bad = mail({"bo@x.test", "not an address"});
    EXPECT_EQ(send(bad), std::unexpected(std::string("api: invalid recipient")));
    OutgoingMail outside = mail();
    outside.attachment = "/etc/hostname";
    EXPECT_EQ(send(outside), std::unexpected(std::string("attachment")));
    ASSERT_TRUE(secrets_->delete_secret("gmail-app-password"));
    EXPECT_EQ(send(mail()), std::unexpected(std::string("reconnect")));
    OutgoingMail extra = mail();
    extra.from = "gmail-3";
    EXPECT_EQ(send(extra), std::unexpected(std::string("reconnect")));
    EXPECT_EQ(smtp_->heard(), std::vector<std::string>{});
}

TEST_F(MailSend, AFailingDraftRemovalIsLoggedAndTheSendStillSucceeds) {
    use_gmail("ana@x.test");
    test::LoopbackSocket closed(-1);  // nothing listens: IMAP is offline
    services_.imap.server = {"127.0.0.1", ntohs(closed.address.sin_port)};
    OutgoingMail m = mail();
    m.draft_uid = 7;
    EXPECT_TRUE(send(m));
    EXPECT_EQ(starting(smtp_->heard(), "QUIT").size(), 1u);
    EXPECT_NE(log_text().find("mail: the sent draft stayed in Drafts (offline)"),
              std::string::npos);
}

// Against dovecot: the forwarded message's attachments and the sent draft.
class MailSendDovecot : public MailSend {
  protected:
    static constexpr const char* kUser = "ana@x.test";
    static void SetUpTestSuite() {
        MailSend::SetUpTestSuite();
        dovecot_ = new testing::DovecotServer(kUser, kPassword);
        if (!dovecot_->ready()) return;
        if (auto s = seed({"seed"})) seeded_ = *s;
    }
    static void TearDownTestSuite() {
        delete dovecot_;
        dovecot_ = nullptr;
        MailSend::TearDownTestSuite();
    }
    static std::optional<Json> seed(std::vector<std::string> args) {
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         TOVEL_MAIL_SERVERS "/imap_send_seed.py",
                                         std::to_string(dovecot_->port()),
                                         testing::test_certs().ca.string(),
                                         kUser,
                                         kPassword};
        argv.insert(argv.end(), args.begin(), args.end());
        auto out = test::run_program(argv, {}, "", 60s);
        if (!out) return std::nullopt;
        auto json = Json::parse(*out, nullptr, false);
        if (json.is_discarded()) return std::nullopt;
        return json;
    }
    void SetUp() override {
        MailSend::SetUp();
        ASSERT_TRUE(seeded_.is_object()) << "dovecot or the seeding did not start";
        services_.imap.server = {"127.0.0.1", dovecot_->port()};
        use_gmail(kUser);
    }
    static testing::DovecotServer* dovecot_;
    static Json seeded_;
};
testing::DovecotServer* MailSendDovecot::dovecot_ = nullptr;
Json MailSendDovecot::seeded_;

TEST_F(MailSendDovecot, ASentDraftLeavesDrafts) {
    const auto drafts = seeded_["Drafts"].get<std::vector<std::uint32_t>>();
    ASSERT_EQ(drafts.size(), 2u);
    OutgoingMail m = mail();
    m.draft_uid = drafts[0];
    const std::size_t logged = log_text().size();
    ASSERT_TRUE(send(m));
    EXPECT_EQ(seed({"list", "Drafts"}), Json({{"Drafts", {drafts[1]}}}));
    EXPECT_EQ(log_text().find("stayed in Drafts", logged), std::string::npos);
    EXPECT_EQ(starting(smtp_->heard(), "QUIT").size(), 1u);
}

TEST_F(MailSendDovecot, AForwardCarriesTheMessagesAttachments) {
    OutgoingMail m = mail();
    m.forward_uid = seeded_["INBOX"][0].get<std::uint32_t>();
    m.forward_folder = std::nullopt;  // the inbox
    test::write_file(core::inbox_dir() / "mine.txt", "my own");
    m.attachment = (core::inbox_dir() / "mine.txt").string();
    ASSERT_TRUE(send(m));
    const std::string got = received(smtp_->heard());
    const auto mine = got.find("filename=\"mine.txt\"");
    const auto plan = got.find("filename=\"plan.pdf\"");
    const auto notes = got.find("filename=\"notes.txt\"");
    ASSERT_NE(mine, std::string::npos) << got;
    EXPECT_LT(mine, plan);
    EXPECT_LT(plan, notes);
    EXPECT_NE(got.find("Content-Type: application/pdf; name=\"plan.pdf\""), std::string::npos);
    EXPECT_NE(got.find(core::encode_base64("%PDF-1.4 plan")), std::string::npos);

    // A message that is no longer there: nothing is sent.
    m.forward_uid = 999'999;
    EXPECT_EQ(send(m), std::unexpected(std::string("api: not found")));
    EXPECT_EQ(smtp_->heard(), std::vector<std::string>{});
}

// Outlook against a loopback Graph, the account's cached token "cached".
class MailSendOutlook : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_->change([](settings::Settings& s) {
            s.mailAccounts.outlook = "ana@contoso.com";
            s.mailAccounts.outlookClient = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
        });
        ASSERT_TRUE(secrets_->write_secret("outlook-token-1", "rt"));
        server_.route("POST", "/common/oauth2/v2.0/token", [this](const HttpRequest&) {
            return HttpAnswer::json(200, {{"access_token", "fresh-" + std::to_string(++refreshes_)},
                                          {"expires_in", 3600}});
        });
        cache_access_token("outlook", {"cached", 3600, {}, {}});
        std::vector<GraphItem> drafts(1);
        drafts[0].ref.graph_id = "DRAFT-1";
        replace_folder_table("outlook", "drafts", drafts);
        draft_uid_ = drafts[0].item.uid;
        std::vector<GraphItem> sent(1);
        sent[0].ref.graph_id = "SENT-1";
        replace_folder_table("outlook", "sent", sent);
        sent_uid_ = sent[0].item.uid;
    }
    void TearDown() override {
        http_->stop();
        forget_outlook_token("outlook");
        forget_outlook_state("outlook");
    }
    OutgoingMail mail() const {
        OutgoingMail m;
        m.from = "outlook";
        m.to = {"bo@x.test", "caio@y.test"};
        m.subject = "Hello";
        m.body = "Hi";
        return m;
    }
    std::expected<void, std::string> send(OutgoingMail m) {
        return testing::run_task(blocking_, mail_send(services_, std::move(m), fixed_stamp));
    }
    std::vector<HttpRequest> posts() { return server_.requests_to("/v1.0/me/sendMail"); }

    test::TempEnv env_;
    test::LoopbackServer server_;
    test::ScopedEnv identity_{"TOVEL_TEST_OUTLOOK_IDENTITY", server_.base()};
    test::ScopedEnv graph_{"TOVEL_TEST_OUTLOOK_GRAPH", server_.base()};
    test::FakeHost host_;
    platform::fake::FakeCredentials store_;
    std::shared_ptr<secrets::Secrets> secrets_ = std::make_shared<secrets::Secrets>(store_);
    std::shared_ptr<settings::SettingsStore> settings_ =
        std::make_shared<settings::SettingsStore>(settings::Settings{});
    std::shared_ptr<core::http::Client> http_ = std::make_shared<core::http::Client>();
    asio::thread_pool blocking_{2};
    asio::io_context io_;
    MailServices services_{settings_, host_, secrets_, blocking_, io_.get_executor(),
                           {},        {},    {},       http_};
    int refreshes_ = 0;
    std::uint32_t draft_uid_ = 0;
    std::uint32_t sent_uid_ = 0;
};

TEST_F(MailSendOutlook, SendsTheMimeTextAsBase64UpToGraphsLimit) {
    server_.route("POST", "/v1.0/me/sendMail",
                  [](const HttpRequest&) { return HttpAnswer::text(202, ""); });
    // A body whose message encodes to exactly 4,177,920 bytes of base64.
    OutgoingMail m = mail();
    m.body = std::string(2'200'000, 'a');
    const std::size_t target = kMaxOutlookMime / 4 * 3;
    for (int i = 0; i < 8; ++i) {
        auto built = build_outgoing_message("ana@contoso.com", m, {}, kStamp);
        ASSERT_TRUE(built);
        ASSERT_LE(built->size(), target);
        if (built->size() == target) break;
        // 57 body bytes make a line of 76 characters and its CRLF; the ASCII
        // subject fills what the body's steps cannot.
        const std::size_t missing = target - built->size();
        if (missing > 200)
            m.body.append(missing * 57 / 78 - 57, 'a');
        else
            m.subject.append(missing, 's');
    }
    auto built = build_outgoing_message("ana@contoso.com", m, {}, kStamp);
    ASSERT_TRUE(built);
    ASSERT_EQ(built->size(), target);
    ASSERT_TRUE(send(m));
    ASSERT_EQ(posts().size(), 1u);
    const HttpRequest sent = posts()[0];
    EXPECT_EQ(sent.body.size(), kMaxOutlookMime);
    EXPECT_EQ(sent.body, core::encode_base64(*built));
    EXPECT_EQ(sent.header("Content-Type"), "text/plain");
    EXPECT_EQ(sent.header("Authorization"), "Bearer cached");
    EXPECT_NE(log_text().find("mail: sent from outlook to 2 recipient(s)"), std::string::npos);

    m.subject += "s";
    EXPECT_EQ(send(m), std::unexpected(std::string("tooBigOutlook")));
    EXPECT_EQ(posts().size(), 1u);
}

TEST_F(MailSendOutlook, ByGraphsAnswers) {
    struct Case {
        const char* name;
        std::vector<HttpAnswer> answers;
        std::expected<void, std::string> want;
        std::vector<std::string> bearers;
    };
    const std::vector<Case> cases = {
        {"401 then 202",
         {HttpAnswer::text(401, ""), HttpAnswer::text(202, "")},
         {},
         {"Bearer cached", "Bearer fresh-1"}},
        {"401 twice",
         {HttpAnswer::text(401, ""), HttpAnswer::text(401, "")},
         std::unexpected("reconnect"),
         {"Bearer fresh-1", "Bearer fresh-2"}},
        // A second refusal keeps the token it was given.
        {"413", {HttpAnswer::text(413, "")}, std::unexpected("tooBig"), {"Bearer fresh-2"}},
        {"a refusal",
         {HttpAnswer::json(400, {{"error", {{"message", "Invalid recipients."}}}})},
         std::unexpected("api: 400 Invalid recipients."),
         {"Bearer fresh-2"}},
        {"a lost connection",
         {HttpAnswer::of(HttpAnswer::Mode::close)},
         std::unexpected("offline"),
         {"Bearer fresh-2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.script("POST", "/v1.0/me/sendMail", c.answers);
        const std::size_t before = posts().size();
        EXPECT_EQ(send(mail()), c.want);
        const auto all = posts();
        std::vector<std::string> bearers;
        for (std::size_t i = before; i < all.size(); ++i)
            bearers.push_back(all[i].header("Authorization").value_or(""));
        EXPECT_EQ(bearers, c.bearers);
    }
    // No token at all: nothing is sent.
    forget_outlook_token("outlook");
    ASSERT_TRUE(secrets_->delete_secret("outlook-token-1"));
    const std::size_t before = posts().size();
    EXPECT_EQ(send(mail()), std::unexpected(std::string("reconnect")));
    EXPECT_EQ(posts().size(), before);
    OutgoingMail other = mail();
    other.from = "outlook-2";
    EXPECT_EQ(send(other), std::unexpected(std::string("reconnect")));
}

TEST_F(MailSendOutlook, TheDraftIsDeletedAndAFailedDeleteOnlyLogged) {
    server_.route("POST", "/v1.0/me/sendMail",
                  [](const HttpRequest&) { return HttpAnswer::text(202, ""); });
    server_.script(
        "DELETE", "/v1.0/me/messages/DRAFT-1",
        {HttpAnswer::text(204, ""), HttpAnswer::json(500, {{"error", {{"message", "Busy."}}}})});
    OutgoingMail m = mail();
    m.draft_uid = draft_uid_;
    ASSERT_TRUE(send(m));
    EXPECT_EQ(server_.requests_to("/v1.0/me/messages/DRAFT-1").size(), 1u);
    EXPECT_EQ(log_text().find("stayed in Drafts"), std::string::npos);

    ASSERT_TRUE(send(m));
    EXPECT_EQ(server_.requests_to("/v1.0/me/messages/DRAFT-1").size(), 2u);
    EXPECT_NE(log_text().find("mail: the sent draft stayed in Drafts (api: 500 Busy.)"),
              std::string::npos);

    // A draft the program does not know.
    m.draft_uid = 999;
    ASSERT_TRUE(send(m));
    EXPECT_NE(log_text().find("mail: the sent draft stayed in Drafts (api: not found)"),
              std::string::npos);
}

TEST_F(MailSendOutlook, AForwardFetchesTheMessagesSource) {
    server_.route("POST", "/v1.0/me/sendMail",
                  [](const HttpRequest&) { return HttpAnswer::text(202, ""); });
    server_.route("GET", "/v1.0/me/messages/SENT-1/$value", [](const HttpRequest&) {
        return HttpAnswer::text(200,
                                "Subject: s\r\nMIME-Version: 1.0\r\n"
                                "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                                "--b\r\nContent-Type: text/plain\r\n\r\ntext\r\n"
                                "--b\r\nContent-Type: image/gif; name=\"dot.gif\"\r\n"
                                "Content-Transfer-Encoding: base64\r\n\r\nR0lGODlh\r\n--b--\r\n",
                                "message/rfc822");
    });
    OutgoingMail m = mail();
    m.forward_uid = sent_uid_;
    m.forward_folder = "sent";
    ASSERT_TRUE(send(m));
    ASSERT_EQ(posts().size(), 1u);
    const auto mime = core::decode_base64(posts()[0].body);
    ASSERT_TRUE(mime);
    EXPECT_NE(mime->find("Content-Type: image/gif; name=\"dot.gif\""), std::string::npos);
    EXPECT_NE(mime->find("R0lGODlh"), std::string::npos);

    m.forward_uid = 4242;
    EXPECT_EQ(send(m), std::unexpected(std::string("api: not found")));
    EXPECT_EQ(posts().size(), 1u);
}

TEST(MailSendLimits, TheTransferHasItsOwnDeadline) {
    EXPECT_EQ(kSendDeadline, std::chrono::seconds(300));
    EXPECT_EQ(kMaxOutlookMime, 4'177'920u);
    // A peer that takes nothing: the write gives up at its deadline, not at the usual 30 s.
    test::ScopedEnv ca("TOVEL_TEST_MAIL_CA", testing::test_certs().ca.string());
    std::promise<void> done;
    auto finished = done.get_future().share();
    testing::TlsPeer peer([finished](testing::PeerSession&) { finished.wait_for(20s); });
    asio::thread_pool blocking{2};
    const auto start = std::chrono::steady_clock::now();
    auto written =
        testing::run_task(blocking, [&]() -> asio::awaitable<std::expected<void, std::string>> {
            auto connection = co_await mail_tls_connect(blocking, "127.0.0.1", peer.port());
            if (!connection) co_return std::unexpected(connection.error());
            const std::string lots(64 << 20, 'x');
            co_return co_await connection->write(lots, 500ms);
        }());
    done.set_value();
    EXPECT_EQ(written, std::unexpected(std::string("offline")));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 20s);
}

TEST(MailSendCommand, ReadsItsArgumentAndAnswersNull) {
    test::TempEnv env;
    test::FakeHost host;
    platform::fake::FakeCredentials store;
    auto secrets = std::make_shared<secrets::Secrets>(store);
    auto settings = std::make_shared<settings::SettingsStore>(settings::Settings{});
    asio::thread_pool blocking{2};
    testing::TaskThread tasks;
    auto services =
        std::make_shared<MailServices>(settings, host, secrets, blocking, tasks.executor());
    const auto rows = send_command_rows(services);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "mail_send");
    EXPECT_EQ(rows[0].runs, core::Runs::task);
    const auto call = [&](Json args) {
        std::promise<core::Reply> answer;
        core::Invocation inv;
        inv.command = "mail_send";
        inv.args = std::move(args);
        inv.window_label = "island";
        rows[0].handler(inv, [&](core::Reply r) { answer.set_value(std::move(r)); });
        auto f = answer.get_future();
        EXPECT_EQ(f.wait_for(30s), std::future_status::ready);
        return f.get();
    };
    EXPECT_EQ(call(Json::object()),
              std::unexpected(std::string("command mail_send missing required key mail")));
    EXPECT_EQ(call({{"mail", {{"from", "gmail"}}}}),
              std::unexpected(
                  std::string("invalid args `mail` for command `mail_send`: missing field `to`")));
    const Json other = {{"from", "yahoo"}, {"to", {"a@b.c"}}, {"subject", ""}, {"body", ""}};
    EXPECT_EQ(call({{"mail", other}}), std::unexpected(std::string("noAccount")));
}

}  // namespace
}  // namespace tovel::mail
