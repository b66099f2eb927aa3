#pragma once
// Connecting a Gmail account: the address and app password are proved with a
// login on Gmail's SMTP server, then the password goes to the credential store
// and the address into the settings. Also the mail commands' table.
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/command.h"
#include "mail/accounts.h"
#include "mail/imap.h"
#include "mail/smtp.h"

namespace tovel::core {
class Host;
}
namespace tovel::core::http {
class Client;
}
namespace tovel::platform {
class Launcher;
}
namespace tovel::signin {
class SigninWindows;
}
namespace tovel::secrets {
class Secrets;
}
namespace tovel::settings {
class SettingsStore;
}

namespace tovel::mail {

struct MailServices {
    std::shared_ptr<settings::SettingsStore> settings;
    core::Host& host;
    std::shared_ptr<secrets::Secrets> secrets;
    asio::thread_pool& blocking;
    asio::io_context::executor_type io;
    SlotReservations reservations;
    // Where the test login goes; Gmail's server unless a test build says otherwise.
    SmtpLoginOptions smtp;
    // Where the IMAP sessions go, the same way.
    ImapOptions imap;
    // The Outlook sign-in's and Graph's requests.
    std::shared_ptr<core::http::Client> http = nullptr;
    // The "signin" window, and the default browser when there is none.
    std::shared_ptr<signin::SigninWindows> signin = nullptr;
    platform::Launcher* launcher = nullptr;
    // How long the Outlook sign-in waits for the browser's redirect.
    std::chrono::milliseconds signin_wait{std::chrono::minutes(5)};
};

asio::awaitable<std::expected<ConnectedAccount, std::string>> mail_connect(MailServices& services,
                                                                           std::string provider,
                                                                           std::string address,
                                                                           std::string password);

std::vector<core::CommandSpec> command_rows(std::shared_ptr<MailServices> services);

}  // namespace tovel::mail
