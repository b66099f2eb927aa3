#pragma once
// Listing a Gmail folder and opening one message, and what they use of the
// inbox's other half: the inbox snapshots the pages see, marked read in
// place, and the background tasks that mark a message read on the server.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "mail/accounts.h"
#include "mail/mime.h"

namespace tovel::core {
class Host;
}

namespace tovel::mail {

struct MailServices;

// The last inbox snapshot of each account of one provider, written by the
// inbox refresher.
struct InboxCache {
    std::mutex mutex;
    std::map<std::string, InboxSnapshot> snapshots;
};
using GmailInboxCache = InboxCache;
GmailInboxCache& gmail_inbox_cache();

// Clears the message's unread mark in the account's snapshot (total one lower
// for each item that was unread), empties its fresh list and sends it to
// every window as mail-inbox; nothing without a snapshot.
void inbox_cache_mark_read(core::Host& host, std::string_view account, std::uint32_t uid);
// The same on another cache of that shape (the Outlook inbox snapshots).
void inbox_cache_mark_read(GmailInboxCache& cache, core::Host& host, std::string_view account,
                           std::uint32_t uid);

// Background tasks that mark one message \Seen on the server with a session
// of their own; a failure is only logged.
void mark_inbox_read_later(MailServices& services, std::string account, std::uint32_t uid);
void mark_spam_read_later(MailServices& services, std::string address, std::string app_password,
                          std::uint32_t uid);

// The folder ("sent", "drafts", "spam") of a Gmail account: its 100 newest
// messages; their bodies are then read ahead on the same session.
asio::awaitable<std::expected<InboxSnapshot, std::string>> mail_folder(MailServices& services,
                                                                       std::string account,
                                                                       std::string folder);

// One whole message, from the caches when it is there, else from the server;
// marked read except in sent and drafts.
asio::awaitable<std::expected<mime::OpenedMail, std::string>> mail_open(MailServices& services,
                                                                        std::string account,
                                                                        std::string folder,
                                                                        std::uint32_t uid);

}  // namespace tovel::mail
