#include "mail/accounts.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>

#include "core/log.h"
#include "mail/text.h"
#include "platform/files.h"
#include "settings/store.h"

namespace tovel::mail {

namespace {

bool same_address(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool listed(const std::vector<std::string>& ids, std::string_view id) {
    return std::ranges::find(ids, id) != ids.end();
}

}  // namespace

settings::MailAccountsPref mail_accounts(const settings::SettingsStore* store) {
    if (!store) return {};
    return store->read([](const settings::Settings& s) { return s.mailAccounts; });
}

std::string find_mail_account(const settings::MailAccountsPref& accounts, std::string_view id) {
    if (id == "outlook") return accounts.outlook;
    if (id == "gmail") return accounts.gmail;
    for (const auto& extra : accounts.extra)
        if (extra.id == id) return extra.address;
    return {};
}

std::string find_mail_account(const settings::SettingsStore& store, std::string_view id) {
    return find_mail_account(mail_accounts(&store), id);
}

std::string_view account_provider(std::string_view id) { return id.substr(0, id.find('-')); }

std::optional<std::string> account_slot(const settings::MailAccountsPref& accounts,
                                        std::string_view provider, std::string_view address,
                                        const std::vector<std::string>& taken) {
    const std::string& main = provider == "gmail" ? accounts.gmail : accounts.outlook;
    if (same_address(main, address)) return std::string(provider);
    for (const auto& extra : accounts.extra) {
        if (account_provider(extra.id) == provider && same_address(extra.address, address))
            return extra.id;
    }
    if (main.empty() && !listed(taken, provider)) return std::string(provider);
    for (int n = 2; n <= 4; ++n) {
        std::string id = std::string(provider) + "-" + std::to_string(n);
        const bool used = std::ranges::any_of(
            accounts.extra, [&](const settings::ExtraMailAccount& e) { return e.id == id; });
        if (!used && !listed(taken, id)) return id;
    }
    return std::nullopt;
}

std::optional<std::string> account_slot(const settings::SettingsStore& store,
                                        std::string_view provider, std::string_view address) {
    return account_slot(mail_accounts(&store), provider, address);
}

SlotReservations::Hold::Hold(Hold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(std::move(other.id_)) {}

SlotReservations::Hold& SlotReservations::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        if (owner_) owner_->release(id_);
        owner_ = std::exchange(other.owner_, nullptr);
        id_ = std::move(other.id_);
    }
    return *this;
}

SlotReservations::Hold::~Hold() {
    if (owner_) owner_->release(id_);
}

std::optional<SlotReservations::Hold> SlotReservations::reserve(
    const settings::SettingsStore& store, std::string_view provider, std::string_view address) {
    // The choice and the reservation happen under the settings lock, so a
    // save of another account cannot slip in between.
    return store.read([&](const settings::Settings& s) -> std::optional<Hold> {
        std::lock_guard lock(mutex_);
        std::vector<std::string> others;
        for (Entry& e : entries_) {
            if (account_provider(e.id) != provider) continue;
            if (same_address(e.address, address)) {
                ++e.holds;
                return Hold(this, e.id);
            }
            others.push_back(e.id);
        }
        auto id = account_slot(s.mailAccounts, provider, address, others);
        if (!id) return std::nullopt;
        entries_.push_back({*id, std::string(address), 1});
        return Hold(this, *id);
    });
}

void SlotReservations::release(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(entries_, id, &Entry::id);
    if (it != entries_.end() && --it->holds <= 0) entries_.erase(it);
}

std::optional<std::string> save_mail_account(settings::SettingsStore& store, core::Host* host,
                                             std::string_view id, std::string_view address) {
    auto change = store.change([&](settings::Settings& s) {
        auto& accounts = s.mailAccounts;
        if (id == "outlook") {
            accounts.outlook = address;
        } else if (id == "gmail") {
            accounts.gmail = address;
        } else {
            auto it = std::ranges::find(accounts.extra, id, &settings::ExtraMailAccount::id);
            if (it != accounts.extra.end())
                it->address = address;
            else
                accounts.extra.push_back({std::string(id), std::string(address)});
        }
    });
    if (const std::error_code ec = store.save(change, host))
        return platform::files::os_error_text(ec);
    return std::nullopt;
}

std::string gmail_password_entry(std::string_view id) {
    if (!id.starts_with("gmail-")) return "gmail-app-password";
    return "gmail-app-password-" + std::string(id.substr(6));
}

bool valid_mail_address(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return false;
    if (text.size() > 254) return false;
    for (std::size_t i = 0; i < text.size();) {
        const Char c = char_at(text, i);
        i += c.size;
        if (is_white_space(c.value)) return false;
        if (c.value <= 0x1F || (c.value >= 0x7F && c.value <= 0x9F)) return false;
        if (c.value < 0x80 &&
            std::string_view("<>(),;:\"[]\\").find(char(c.value)) != std::string_view::npos)
            return false;
    }
    return true;
}

core::Json to_json(const ConnectedAccount& a) {
    core::Json out = core::Json::object();
    out["id"] = a.id;
    out["provider"] = a.provider;
    out["address"] = a.address;
    return out;
}

core::Json to_json(const InboxItem& item) {
    core::Json out = core::Json::object();
    out["account"] = item.account;
    out["uid"] = item.uid;
    out["fromName"] = item.fromName;
    out["fromAddress"] = item.fromAddress;
    out["subject"] = item.subject;
    out["date"] = item.date;
    out["unread"] = item.unread;
    out["toName"] = item.toName;
    return out;
}

core::Json to_json(const InboxSnapshot& snapshot) {
    core::Json out = core::Json::object();
    out["account"] = snapshot.account;
    out["folder"] = snapshot.folder;
    out["status"] = snapshot.status;
    out["items"] = core::Json::array();
    for (const auto& item : snapshot.items) out["items"].push_back(to_json(item));
    out["total"] = snapshot.total;
    out["fresh"] = snapshot.fresh;
    return out;
}

namespace {

struct StaleSignal {
    std::atomic<bool> stale{false};
    std::mutex mutex;
    std::condition_variable cv;
    bool pending = false;
    std::function<void()> listener;
};

StaleSignal& stale_signal() {
    static StaleSignal signal;
    return signal;
}

}  // namespace

void mark_inbox_stale() {
    stale_signal().stale.exchange(true, std::memory_order_seq_cst);
    wake_inbox_refresher();
}

void wake_inbox_refresher() {
    StaleSignal& s = stale_signal();
    std::function<void()> listener;
    {
        std::lock_guard lock(s.mutex);
        s.pending = true;
        listener = s.listener;
    }
    s.cv.notify_one();
    if (listener) listener();
}

void set_inbox_wake_listener(std::function<void()> listener) {
    StaleSignal& s = stale_signal();
    std::lock_guard lock(s.mutex);
    s.listener = std::move(listener);
}

bool take_inbox_stale() { return stale_signal().stale.exchange(false, std::memory_order_seq_cst); }

bool wait_inbox_wake(std::chrono::milliseconds deadline) {
    StaleSignal& s = stale_signal();
    std::unique_lock lock(s.mutex);
    if (!s.cv.wait_for(lock, deadline, [&] { return s.pending; })) return false;
    s.pending = false;
    return true;
}

}  // namespace tovel::mail
