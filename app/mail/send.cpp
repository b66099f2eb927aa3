#include "mail/send.h"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

#include "ai/blocking.h"
#include "core/base64.h"
#include "core/dispatch.h"
#include "core/exceptions.h"
#include "core/http.h"
#include "core/log.h"
#include "core/secrets.h"
#include "mail/folders.h"
#include "mail/gmail_connect.h"
#include "mail/imap.h"
#include "mail/outlook.h"
#include "mail/outlook_inbox.h"
#include "mail/smtp.h"

namespace tovel::mail {

namespace {

using Failed = std::unexpected<std::string>;
using Done = std::expected<void, std::string>;
using Carried = std::expected<std::vector<MailAttachment>, std::string>;

// Arrays of their own: braced lists in a coroutine's co_await trip GCC 12.
constexpr std::uint16_t kMailCodes[] = {250};
constexpr std::uint16_t kRecipientCodes[] = {250, 251};
constexpr std::uint16_t kDataCodes[] = {354};
constexpr std::uint16_t kQuitCodes[] = {221};

asio::awaitable<std::expected<GmailCredentials, std::string>> credentials_of(
    MailServices& services, const std::string& account) {
    co_return co_await local_ai::on_blocking(services.blocking, [&] {
        return gmail_credentials(*services.settings, *services.secrets, account);
    });
}

asio::awaitable<std::expected<std::string, std::string>> build_off_thread(
    MailServices& services, const std::string& sender, const OutgoingMail& mail,
    const std::vector<MailAttachment>& carried, const StampSource& stamp) {
    const MessageStamp at = stamp();
    // The user's file is read and encoded here: off the task's thread.
    co_return co_await local_ai::on_blocking(
        services.blocking, [&] { return build_outgoing_message(sender, mail, carried, at); });
}

// The attachments of the message the mail forwards, fetched whole.
asio::awaitable<Carried> gmail_forwarded(MailServices& services, const GmailCredentials& creds,
                                         const OutgoingMail& mail) {
    auto session =
        co_await imap_connect(services.blocking, creds.address, creds.app_password, services.imap);
    if (!session) co_return Failed(std::move(session.error()));
    session->answer_limit = kForwardAnswerLimit;
    auto selected =
        co_await imap_select_folder(*session, mail.forward_folder.value_or("inbox"), false);
    if (!selected) co_return Failed(std::move(selected.error()));
    auto answer = co_await imap_read_response(
        *session, "UID FETCH " + std::to_string(*mail.forward_uid) + " (UID BODY.PEEK[])");
    if (!answer) co_return Failed(std::move(answer.error()));
    co_await imap_logout(*session);
    const auto records = imap_fetch_records(*answer);
    if (records.empty()) co_return Failed("api: not found");
    auto body = fetch_item_bytes(records.front(), "BODY[]");
    if (!body) co_return Failed("api: empty");
    co_return forwarded_attachments(*body);
}

asio::awaitable<Done> send_gmail(MailServices& services, const OutgoingMail& mail,
                                 const StampSource& stamp) {
    auto creds = co_await credentials_of(services, mail.from);
    if (!creds) co_return Failed(std::move(creds.error()));
    std::vector<MailAttachment> carried;
    if (mail.forward_uid) {
        auto forwarded = co_await gmail_forwarded(services, *creds, mail);
        if (!forwarded) co_return Failed(std::move(forwarded.error()));
        carried = std::move(*forwarded);
    }
    auto message = co_await build_off_thread(services, creds->address, mail, carried, stamp);
    carried.clear();
    if (!message) co_return Failed(std::move(message.error()));

    const auto limit = services.smtp.line_limit;
    auto connection =
        co_await smtp_login(services.blocking, creds->address, creds->app_password, services.smtp);
    if (!connection) co_return Failed(std::move(connection.error()));
    if (auto r = co_await smtp_command(*connection, "MAIL FROM:<" + creds->address + ">",
                                       kMailCodes, limit);
        !r)
        co_return Failed(std::move(r.error()));
    for (const std::string& to : mail.to) {
        if (auto r =
                co_await smtp_command(*connection, "RCPT TO:<" + to + ">", kRecipientCodes, limit);
            !r)
            co_return Failed(std::move(r.error()));
    }
    if (auto r = co_await smtp_command(*connection, "DATA", kDataCodes, limit); !r)
        co_return Failed(std::move(r.error()));
    {
        const std::string stuffed = smtp_dot_stuff(*message);
        message->clear();
        message->shrink_to_fit();
        if (auto written = co_await connection->write(stuffed, kSendDeadline); !written)
            co_return Failed("offline");
    }
    auto reply = co_await read_smtp_reply(*connection, kSendDeadline);
    if (!reply) co_return Failed(std::move(reply.error()));
    if (reply->code != 250) co_return Failed(smtp_reply_error(reply->code, reply->text));
    // The mail is sent; how the server takes its leave changes nothing.
    (void)co_await smtp_command(*connection, "QUIT", kQuitCodes, limit);
    core::write_log("mail: sent from Gmail to " + std::to_string(mail.to.size()) + " recipient(s)");
    co_return Done{};
}

asio::awaitable<Done> send_outlook(MailServices& services, const OutgoingMail& mail,
                                   const StampSource& stamp) {
    const std::string address = find_mail_account(*services.settings, mail.from);
    if (address.empty()) co_return Failed("reconnect");
    std::vector<MailAttachment> carried;
    if (mail.forward_uid) {
        auto ref = graph_message_ref(mail.from, *mail.forward_uid);
        if (!ref) co_return Failed(std::move(ref.error()));
        auto source = co_await graph_get_bytes(
            services, mail.from, graph_base() + "/me/messages/" + ref->graph_id + "/$value");
        if (!source) co_return Failed(std::move(source.error()));
        carried = forwarded_attachments(*source);
    }
    auto message = co_await build_off_thread(services, address, mail, carried, stamp);
    carried.clear();
    if (!message) co_return Failed(std::move(message.error()));
    if (core::base64_length(message->size()) > kMaxOutlookMime) co_return Failed("tooBigOutlook");

    core::http::Request request;
    request.method = "POST";
    request.url = graph_base() + "/me/sendMail";
    request.header("Content-Type", "text/plain");
    request.body = core::encode_base64(*message);
    message->clear();
    message->shrink_to_fit();
    if (auto sent = co_await graph_request(services, mail.from, std::move(request)); !sent)
        co_return Failed(std::move(sent.error()));
    core::write_log("mail: sent from " + mail.from + " to " + std::to_string(mail.to.size()) +
                    " recipient(s)");
    co_return Done{};
}

asio::awaitable<Done> remove_gmail_draft(MailServices& services, const std::string& account,
                                         std::uint32_t uid) {
    auto creds = co_await credentials_of(services, account);
    if (!creds) co_return Failed(std::move(creds.error()));
    auto session = co_await imap_connect(services.blocking, creds->address, creds->app_password,
                                         services.imap);
    if (!session) co_return Failed(std::move(session.error()));
    if (auto selected = co_await imap_select_folder(*session, "drafts", true); !selected)
        co_return Failed(std::move(selected.error()));
    const std::string number = std::to_string(uid);
    if (auto r = co_await imap_read_response(*session,
                                             "UID STORE " + number + " +FLAGS.SILENT (\\Deleted)");
        !r)
        co_return Failed(std::move(r.error()));
    if (auto r = co_await imap_read_response(*session, "UID EXPUNGE " + number); !r)
        co_return Failed(std::move(r.error()));
    co_await imap_logout(*session);
    co_return Done{};
}

asio::awaitable<Done> remove_outlook_draft(MailServices& services, const std::string& account,
                                           std::uint32_t uid) {
    auto ref = graph_message_ref(account, uid);
    if (!ref) co_return Failed(std::move(ref.error()));
    core::http::Request request;
    request.method = "DELETE";
    request.url = graph_base() + "/me/messages/" + ref->graph_id;
    if (auto done = co_await graph_request(services, account, std::move(request)); !done)
        co_return Failed(std::move(done.error()));
    co_return Done{};
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> mail_send(MailServices& services,
                                                            OutgoingMail mail, StampSource stamp) {
    const std::string_view provider = account_provider(mail.from);
    const bool gmail = provider == "gmail";
    if (!gmail && provider != "outlook") co_return Failed("noAccount");
    Done sent;
    if (gmail)
        sent = co_await send_gmail(services, mail, stamp);
    else
        sent = co_await send_outlook(services, mail, stamp);
    if (!sent) co_return sent;
    if (mail.draft_uid) {
        Done removed;
        if (gmail)
            removed = co_await remove_gmail_draft(services, mail.from, *mail.draft_uid);
        else
            removed = co_await remove_outlook_draft(services, mail.from, *mail.draft_uid);
        if (!removed)
            core::write_log("mail: the sent draft stayed in Drafts (" + removed.error() + ")");
    }
    co_return Done{};
}

std::vector<core::CommandSpec> send_command_rows(std::shared_ptr<MailServices> services) {
    std::vector<core::CommandSpec> rows;
    rows.push_back(
        {"mail_send", core::Runs::task,
         [services](const core::Invocation& inv, core::Responder respond) {
             auto value = core::arg<core::Json>(inv, "mail");
             if (!value) return respond(std::unexpected(value.error()));
             auto mail = read_outgoing_mail(*value);
             if (!mail)
                 return respond(
                     std::unexpected(core::invalid_arg_error(inv.command, "mail", mail.error())));
             // On a strand of its own, so a connection's reads and timers never run at once.
             asio::co_spawn(asio::make_strand(services->io), mail_send(*services, std::move(*mail)),
                            [services, respond = std::move(respond)](
                                std::exception_ptr error, std::expected<void, std::string> sent) {
                                if (error) {
                                    const std::string why = core::exception_text(error);
                                    core::write_log("command mail_send failed: " + why);
                                    return respond(std::unexpected("api: " + why));
                                }
                                if (!sent) return respond(std::unexpected(std::move(sent.error())));
                                respond(core::Json());
                            });
         }});
    return rows;
}

}  // namespace tovel::mail
