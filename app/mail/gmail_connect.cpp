#include "mail/gmail_connect.h"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

#include "ai/blocking.h"
#include "core/dispatch.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/secrets.h"
#include "mail/folder_commands.h"
#include "mail/inbox.h"
#include "mail/mark_read.h"
#include "mail/outlook.h"
#include "mail/paging.h"
#include "mail/send.h"
#include "mail/text.h"
#include "settings/store.h"

namespace tovel::mail {

namespace {

constexpr std::uint16_t kQuitCodes[] = {221};

std::string without_white_space(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const Char c = char_at(text, i);
        if (!is_white_space(c.value)) out.append(text.substr(i, c.size));
        i += c.size;
    }
    return out;
}

}  // namespace

asio::awaitable<std::expected<ConnectedAccount, std::string>> mail_connect(MailServices& services,
                                                                           std::string provider,
                                                                           std::string address,
                                                                           std::string password) {
    using Result = std::expected<ConnectedAccount, std::string>;
    if (provider != "gmail") co_return Result(std::unexpect, "api: unsupported");
    const std::string trimmed(trim(address));
    const std::string cleaned = without_white_space(password);
    if (!valid_mail_address(trimmed) || cleaned.empty())
        co_return Result(std::unexpect, "badPassword");

    // Held until the account is stored or the connect gives up.
    auto slot = services.reservations.reserve(*services.settings, "gmail", trimmed);
    if (!slot) co_return Result(std::unexpect, "tooManyAccounts");
    const std::string id = slot->id();

    {
        auto login = co_await smtp_login(services.blocking, trimmed, cleaned, services.smtp);
        if (!login) co_return Result(std::unexpect, std::move(login.error()));
        (void)co_await smtp_command(*login, "QUIT", kQuitCodes, services.smtp.line_limit);
    }

    const auto written = co_await local_ai::on_blocking(services.blocking, [&] {
        return services.secrets->write_secret(gmail_password_entry(id), cleaned);
    });
    if (!written) {
        const std::string& why = written.error();
        co_return Result(std::unexpect, why.starts_with("api: ") ? why : "api: " + why);
    }
    // A settings file that cannot be written leaves the account in the
    // running settings; the user hears of it, or it is gone at the next start.
    const auto unsaved = co_await local_ai::on_blocking(services.blocking, [&] {
        return save_mail_account(*services.settings, &services.host, id, trimmed);
    });
    core::write_log("mail: Gmail connected as " + id);
    mark_inbox_stale();
    if (unsaved) co_return Result(std::unexpect, *unsaved);
    co_return ConnectedAccount{id, "gmail", trimmed};
}

namespace {

// Runs a mail task on a strand of its own, so a connection's reads and timers
// never run at once on two workers, and answers with its JSON or its error.
template <class T>
void answer_task(std::shared_ptr<MailServices> services, std::string_view command,
                 asio::awaitable<std::expected<T, std::string>> task, core::Responder respond) {
    asio::co_spawn(asio::make_strand(services->io), std::move(task),
                   [services, command = std::string(command), respond = std::move(respond)](
                       std::exception_ptr error, std::expected<T, std::string> result) {
                       if (error) {
                           const std::string why = core::exception_text(error);
                           core::write_log("command " + command + " failed: " + why);
                           return respond(std::unexpected("api: " + why));
                       }
                       if (!result) return respond(std::unexpected(std::move(result.error())));
                       respond(to_json(*result));
                   });
}

}  // namespace

std::vector<core::CommandSpec> command_rows(std::shared_ptr<MailServices> services) {
    std::vector<core::CommandSpec> rows;
    rows.push_back({"mail_connect", core::Runs::task,
                    [services](const core::Invocation& inv, core::Responder respond) {
                        auto provider = core::arg<std::string>(inv, "provider");
                        if (!provider) return respond(std::unexpected(provider.error()));
                        auto address = core::arg<std::string>(inv, "address");
                        if (!address) return respond(std::unexpected(address.error()));
                        auto password = core::arg<std::string>(inv, "password");
                        if (!password) return respond(std::unexpected(password.error()));
                        answer_task(services, inv.command,
                                    mail_connect(*services, std::move(*provider),
                                                 std::move(*address), std::move(*password)),
                                    std::move(respond));
                    }});
    rows.push_back({"mail_folder", core::Runs::task,
                    [services](const core::Invocation& inv, core::Responder respond) {
                        auto account = core::arg<std::string>(inv, "account");
                        if (!account) return respond(std::unexpected(account.error()));
                        auto folder = core::arg<std::string>(inv, "folder");
                        if (!folder) return respond(std::unexpected(folder.error()));
                        answer_task(services, inv.command,
                                    mail_folder(*services, std::move(*account), std::move(*folder)),
                                    std::move(respond));
                    }});
    rows.push_back({"mail_open", core::Runs::task,
                    [services](const core::Invocation& inv, core::Responder respond) {
                        auto account = core::arg<std::string>(inv, "account");
                        if (!account) return respond(std::unexpected(account.error()));
                        auto folder = core::arg<std::string>(inv, "folder");
                        if (!folder) return respond(std::unexpected(folder.error()));
                        auto uid = core::arg<std::int64_t>(inv, "uid");
                        if (!uid) return respond(std::unexpected(uid.error()));
                        if (*uid < 0 || *uid > UINT32_MAX)
                            return respond(std::unexpected(std::string("api: not found")));
                        answer_task(services, inv.command,
                                    mail_open(*services, std::move(*account), std::move(*folder),
                                              static_cast<std::uint32_t>(*uid)),
                                    std::move(respond));
                    }});
    rows.push_back({"mail_connect_outlook", core::Runs::task,
                    [services](const core::Invocation& inv, core::Responder respond) {
                        auto client = core::arg<std::string>(inv, "clientId");
                        if (!client) return respond(std::unexpected(client.error()));
                        answer_task(services, inv.command,
                                    mail_connect_outlook(*services, std::move(*client)),
                                    std::move(respond));
                    }});
    rows.push_back({"mail_page", core::Runs::task,
                    [services](const core::Invocation& inv, core::Responder respond) {
                        auto account = core::arg<std::string>(inv, "account");
                        if (!account) return respond(std::unexpected(account.error()));
                        auto folder = core::arg<std::string>(inv, "folder");
                        if (!folder) return respond(std::unexpected(folder.error()));
                        auto words = core::arg<std::optional<std::string>>(inv, "words");
                        if (!words) return respond(std::unexpected(words.error()));
                        auto cursor = core::arg<std::optional<std::string>>(inv, "cursor");
                        if (!cursor) return respond(std::unexpected(cursor.error()));
                        auto skip = core::arg<std::optional<core::Json>>(inv, "skip");
                        if (!skip) return respond(std::unexpected(skip.error()));
                        std::uint64_t skipped = 0;
                        if (*skip) {
                            if (!(*skip)->is_number_integer() || (!(*skip)->is_number_unsigned() &&
                                                                  (*skip)->get<std::int64_t>() < 0))
                                return respond(std::unexpected(std::string("api: bad skip")));
                            skipped = (*skip)->get<std::uint64_t>();
                        }
                        answer_task(services, inv.command,
                                    mail_page(*services, std::move(*account), std::move(*folder),
                                              words->value_or(""), std::move(*cursor), skipped),
                                    std::move(respond));
                    }});
    for (core::CommandSpec& row : inbox_command_rows(services)) rows.push_back(std::move(row));
    for (core::CommandSpec& row : mark_read_command_rows(services)) rows.push_back(std::move(row));
    for (core::CommandSpec& row : send_command_rows(services)) rows.push_back(std::move(row));
    return rows;
}

}  // namespace tovel::mail
