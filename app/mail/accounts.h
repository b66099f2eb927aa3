#pragma once
// The mail accounts kept in the settings (which address sits in which slot),
// the credential entry of a Gmail account, the address check, the records the
// mail commands answer with, and the signal that wakes the inbox refresher.
#include <chrono>
#include <functional>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "settings/settings.h"

namespace tovel::core {
class Host;
}
namespace tovel::settings {
class SettingsStore;
}

namespace tovel::mail {

// A copy of the settings' mailAccounts; an empty record without a store.
settings::MailAccountsPref mail_accounts(const settings::SettingsStore* store);

// The address of the account with this id; empty when there is none.
std::string find_mail_account(const settings::MailAccountsPref& accounts, std::string_view id);
std::string find_mail_account(const settings::SettingsStore& store, std::string_view id);

// The part of an id before its first "-".
std::string_view account_provider(std::string_view id);

// The slot an address of this provider is to take: the one it already holds
// (ASCII case ignored), else the free main slot, else the first free of -2,
// -3, -4. Nothing when all four hold other addresses. `taken` lists ids that
// count as used although the record does not hold them yet.
std::optional<std::string> account_slot(const settings::MailAccountsPref& accounts,
                                        std::string_view provider, std::string_view address,
                                        const std::vector<std::string>& taken = {});
std::optional<std::string> account_slot(const settings::SettingsStore& store,
                                        std::string_view provider, std::string_view address);

// Slots chosen by connects still under way. A slot is reserved under the
// settings lock until its account is stored or the connect gives up, so two
// connects of different addresses never end in one slot.
class SlotReservations {
  public:
    class Hold {
      public:
        Hold() = default;
        Hold(SlotReservations* owner, std::string id) : owner_(owner), id_(std::move(id)) {}
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        ~Hold();
        const std::string& id() const { return id_; }

      private:
        SlotReservations* owner_ = nullptr;
        std::string id_;
    };

    // The slot for the address, reserved until the hold ends; nothing when
    // every slot of the provider is in use or reserved for another address.
    std::optional<Hold> reserve(const settings::SettingsStore& store, std::string_view provider,
                                std::string_view address);

  private:
    struct Entry {
        std::string id;
        std::string address;
        int holds = 0;
    };
    void release(const std::string& id);

    std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Stores the address under the id, writes the settings and sends
// settings-changed (also after a failed write, which is logged). Returns the
// write's error text so a caller can tell the user.
std::optional<std::string> save_mail_account(settings::SettingsStore& store, core::Host* host,
                                             std::string_view id, std::string_view address);

// "gmail-app-password" for "gmail" (and any id not starting "gmail-"),
// "gmail-app-password-N" for "gmail-N".
std::string gmail_password_entry(std::string_view id);

// The plausibility check for a mail address.
bool valid_mail_address(std::string_view text);

struct ConnectedAccount {
    std::string id;
    std::string provider;
    std::string address;
};

struct InboxItem {
    std::string account;
    std::uint32_t uid = 0;
    std::string fromName;
    std::string fromAddress;
    std::string subject;
    std::int64_t date = 0;  // milliseconds since 1970; 0 when unknown
    bool unread = false;
    std::string toName;
};

struct InboxSnapshot {
    std::string account;
    std::string folder = "inbox";
    std::string status = "none";
    std::vector<InboxItem> items;
    std::uint64_t total = 0;
    std::vector<std::uint32_t> fresh;
};

core::Json to_json(const ConnectedAccount& a);
core::Json to_json(const InboxItem& item);
core::Json to_json(const InboxSnapshot& snapshot);

// Sets the inbox-stale flag and wakes the refresher; a wake-up given while
// nobody waits is kept (one at most) for the next wait.
void mark_inbox_stale();
// Wakes the refresher without marking the inbox stale.
void wake_inbox_refresher();
// Reads and clears the flag in one step.
bool take_inbox_stale();
// Waits for a wake-up until the deadline; true when one came.
bool wait_inbox_wake(std::chrono::milliseconds deadline);
// Called after every wake-up, for a waiter that cannot block; empty clears it.
void set_inbox_wake_listener(std::function<void()> listener);

}  // namespace tovel::mail
