#include "island/lock.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <charconv>
#include <exception>
#include <condition_variable>

#include "core/base64.h"
#include "core/dispatch.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/secrets.h"
#include "core/store.h"
#include "core/text.h"
#include "island/locked_mode.h"
#include "platform/random.h"
#include "platform/user_auth.h"

namespace tovel::island::lock {

namespace {

// An unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> parse_count(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}
void wipe(std::vector<std::uint8_t>& bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return low(x) == low(y);
           });
}

LockError store_error(std::string message) { return {LockError::Kind::store, 0, std::move(message)}; }
LockError plain(LockError::Kind kind) { return {kind, 0, {}}; }

}  // namespace

std::vector<std::uint8_t> pbkdf2_sha256(std::string_view password, std::span<const std::uint8_t> salt,
                                        std::uint32_t iterations, std::size_t length) {
    std::vector<std::uint8_t> out(length);
    if (length == 0 || iterations == 0 || iterations > static_cast<std::uint32_t>(INT32_MAX) ||
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(length), out.data()) != 1) {
        wipe(out);
        return {};
    }
    return out;
}

std::string encode_unpadded(std::span<const std::uint8_t> bytes) {
    std::string out = core::encode_base64(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    while (out.ends_with('=')) out.pop_back();
    return out;
}

std::optional<std::vector<std::uint8_t>> decode_unpadded(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int held = 0;
    for (char c : text) {
        const int v = core::base64_value(c);
        if (v < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<std::uint8_t>((bits >> held) & 0xFF));
        }
    }
    if (held > 0 && (bits & ((1u << held) - 1)) != 0) return std::nullopt;
    return out;
}

std::optional<Record> parse_record(std::string_view text) {
    std::array<std::string_view, 4> fields;
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find('$', start);
        if (count == fields.size()) return std::nullopt;
        fields[count++] = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    if (count != 4 || fields[0] != "v1") return std::nullopt;
    // Only the form this program writes: any other count would let a planted
    // record set the cost of every check, and a short hash or salt weakens it.
    auto iterations = parse_count(fields[1]);
    if (!iterations || *iterations != kIterations) return std::nullopt;
    auto salt = decode_unpadded(fields[2]);
    auto hash = decode_unpadded(fields[3]);
    if (!salt || !hash || salt->size() != kSaltBytes || hash->size() != kHashBytes) return std::nullopt;
    return Record{*iterations, std::move(*salt), std::move(*hash)};
}

std::expected<std::string, std::string> hash_password(std::string_view password) {
    std::array<std::byte, kSaltBytes> raw{};
    if (!platform::fill_random(raw)) return std::unexpected(std::string("random"));
    std::vector<std::uint8_t> salt(kSaltBytes);
    std::transform(raw.begin(), raw.end(), salt.begin(), [](std::byte b) { return static_cast<std::uint8_t>(b); });
    auto hash = pbkdf2_sha256(password, salt, kIterations, kHashBytes);
    if (hash.empty()) return std::unexpected(std::string("random"));
    std::string record = "v1$" + std::to_string(kIterations) + "$" + encode_unpadded(salt) + "$" + encode_unpadded(hash);
    wipe(hash);
    return record;
}

std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string lock_error_text(const LockError& error) {
    switch (error.kind) {
        case LockError::Kind::short_password: return "short";
        case LockError::Kind::wrong: return "wrong";
        case LockError::Kind::wait: return "wait:" + std::to_string(error.seconds);
        case LockError::Kind::not_set: return "notSet";
        case LockError::Kind::store: return "store:" + error.message;
        case LockError::Kind::not_allowed: return "notAllowed";
    }
    return "wrong";
}

namespace {

constexpr std::chrono::seconds kLongestWait{300};

std::uint64_t wait_after(std::uint32_t failures) {
    return std::min<std::uint64_t>(kLongestWait.count(), 30ull << std::min<std::uint32_t>(failures - 5, 8));
}

std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

LockoutState::LockoutState(Clock clock, std::optional<std::filesystem::path> file)
    : clock_(std::move(clock)), file_(std::move(file)) {
    if (!file_) return;
    auto saved = core::read_json_file(*file_);
    if (!saved || !saved->is_object()) return;
    if (auto f = saved->find("failures"); f != saved->end() && f->is_number_unsigned())
        failures_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(f->get<std::uint64_t>(), UINT32_MAX));
    if (auto u = saved->find("until"); u != saved->end() && u->is_number_integer()) {
        // A clock set back cannot stretch the wait past the longest one.
        const std::int64_t left = std::clamp<std::int64_t>(u->get<std::int64_t>() - wall_ms(), 0,
                                                           std::chrono::milliseconds(kLongestWait).count());
        if (left > 0) until_ = clock_() + std::chrono::milliseconds(left);
    }
}

void LockoutState::save() const {
    if (!file_) return;
    core::Json state = {{"failures", failures_}};
    if (until_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until_ - clock_()).count();
        if (left > 0) state["until"] = wall_ms() + left;
    }
    if (auto failed = core::write_atomic(*file_, state.dump()))
        core::write_log("lock: the lockout could not be kept: " + failed.message());
}

std::optional<std::uint64_t> LockoutState::waiting() const {
    std::lock_guard lock(mutex_);
    if (!until_) return std::nullopt;
    const auto now = clock_();
    if (*until_ <= now) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*until_ - now).count();
    return std::max<std::uint64_t>(1, (static_cast<std::uint64_t>(left) + 999'999'999) / 1'000'000'000);
}

std::expected<std::uint32_t, std::uint64_t> LockoutState::begin() {
    {
        std::lock_guard lock(mutex_);
        const auto now = clock_();
        if (!until_ || *until_ <= now) {
            until_before_ = until_;
            if (failures_ < UINT32_MAX) ++failures_;
            if (failures_ >= 5) until_ = now + std::chrono::seconds(wait_after(failures_));
            save();
            return failures_;
        }
    }
    return std::unexpected(waiting().value_or(1));
}

void LockoutState::cancel(std::uint32_t number) {
    std::lock_guard lock(mutex_);
    if (failures_ != number || number == 0) return;
    --failures_;
    until_ = until_before_;
    save();
}

std::optional<std::uint64_t> LockoutState::finish(std::uint32_t number, bool matched) {
    std::lock_guard lock(mutex_);
    if (matched) {
        failures_ = 0;
        until_.reset();
        save();
        return std::nullopt;
    }
    if (number < 5) return std::nullopt;
    const std::uint64_t wait = wait_after(number);
    const auto until = clock_() + std::chrono::seconds(wait);
    if (!until_ || *until_ < until) until_ = until;
    save();
    return wait;
}

void LockoutState::clear() {
    std::lock_guard lock(mutex_);
    failures_ = 0;
    until_.reset();
    save();
}

std::uint32_t LockoutState::failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

std::expected<bool, std::string> confirm_user(Confirmation& confirmation, const std::string& message) {
    auto hello = confirmation.hello_availability();
    if (hello && *hello == Confirmation::Hello::available) return confirmation.hello_verify(message);
    auto typed = confirmation.prompt("Tovel", message);
    struct Wiper {
        Confirmation::Typed& t;
        ~Wiper() { wipe(t.password); }
    } wiper{typed};
    if (typed.code == kPromptCancelled) return false;
    if (typed.code != 0 || !typed.has_buffer)
        return std::unexpected("credui " + std::to_string(typed.code));
    if (typed.unpack_error) return std::unexpected(*typed.unpack_error);
    std::string user = typed.user;
    std::optional<std::string> domain = typed.domain;
    if (auto slash = user.find('\\'); slash != std::string::npos) {
        domain = user.substr(0, slash);
        user = user.substr(slash + 1);
    }
    if (domain && ascii_iequals(*domain, "MicrosoftAccount")) domain.reset();
    return confirmation.logon(user, domain, typed.password);
}

namespace {

class SystemConfirmation : public Confirmation {
  public:
    explicit SystemConfirmation(PasswordPrompt prompt) : prompt_(std::move(prompt)) {}
    std::expected<Hello, std::string> hello_availability() override { return Hello::unavailable; }
    std::expected<bool, std::string> hello_verify(const std::string&) override { return false; }
    Typed prompt(const std::string& caption, const std::string& message) override {
        if (!prompt_) {
            Typed none;
            none.code = kPromptNotSupported;
            return none;
        }
        return prompt_(caption, message);
    }
    bool logon(const std::string& user, const std::optional<std::string>&, const std::string& password) override {
        const auto self = platform::current_user_name();
        return self && *self == user && platform::check_user_password(user, password);
    }

  private:
    PasswordPrompt prompt_;
};

}  // namespace

Confirmation::Typed prompt_signed_in_user(const ShowPasswordPrompt& show, const std::string& caption,
                                          const std::string& message) {
    Confirmation::Typed typed;
    const auto user = platform::current_user_name();
    if (!user) {
        typed.unpack_error = "the signed-in user's name cannot be read";
        return typed;
    }
    // The answer is kept here and wiped in place once copied out.
    struct State {
        std::mutex mutex;
        std::condition_variable given;
        bool done = false;
        bool shown = false;  // false: the prompt was let go unanswered
        shell::PasswordAnswer answer;
    };
    // Held by the prompt's callback: gives the answer once, or, when the shell
    // lets the callback go unanswered, gives that.
    struct Giver {
        std::shared_ptr<State> state;
        void give(bool shown, shell::PasswordAnswer typed) {
            std::lock_guard lock(state->mutex);
            if (state->done) return;
            state->done = true;
            state->shown = shown;
            state->answer = std::move(typed);
            state->given.notify_all();
        }
        ~Giver() { give(false, std::nullopt); }
    };
    auto state = std::make_shared<State>();
    auto giver = std::make_shared<Giver>(state);
    shell::PasswordPromptSpec spec{"island", caption, message, *user, core::tr("Password"), core::tr("Cancel"),
                                   core::tr("OK")};
    const bool handed = show && show(std::move(spec), [giver](shell::PasswordAnswer answer) {
        giver->give(true, std::move(answer));
        if (answer) wipe(*answer);
    });
    giver.reset();
    if (!handed) {
        typed.code = kPromptNotSupported;
        return typed;
    }
    // No time limit of its own: the user may take as long as they like, and
    // the shell answers every prompt it still holds when its loop ends.
    std::unique_lock lock(state->mutex);
    state->given.wait(lock, [&] { return state->done; });
    if (!state->shown) {
        typed.code = kPromptNotSupported;
    } else if (!state->answer) {
        typed.code = kPromptCancelled;
    } else {
        typed.user = *user;
        typed.password = *state->answer;
        wipe(*state->answer);
    }
    return typed;
}

std::unique_ptr<Confirmation> system_confirmation(PasswordPrompt prompt) {
    return std::make_unique<SystemConfirmation>(std::move(prompt));
}

std::string confirmation_message() { return core::tr("Confirm it's you to set a new password for Tovel."); }

Lock::Lock(Parts parts) : p_(std::move(parts)), lockout_(p_.clock, p_.lockout_file) {}

std::expected<std::optional<std::string>, std::string> Lock::read_record() const {
    auto read = p_.store.read(*secrets::secret_entry(kLockName));
    if (!read) return std::unexpected(read.error());
    if (!*read || (*read)->empty()) return std::optional<std::string>{};
    return std::move(*read);
}

bool Lock::status() const {
    auto record = read_record();
    if (record) return record->has_value();
    // A store that cannot be read now (a locked keyring) may hold a password:
    // locked, until it can be checked. Only a session with no secret store at
    // all, where none could have been kept, reads as no password.
    return record.error() != platform::no_store_access_text();
}

std::expected<void, std::string> Lock::unlock_store() { return p_.store.unlock(); }

std::expected<void, LockError> Lock::verify(std::string_view password) {
    // Counted before anything else, so that checks running at once cannot
    // all pass the wait test before any failure is recorded.
    auto number = lockout_.begin();
    if (!number) return std::unexpected(LockError{LockError::Kind::wait, number.error(), {}});
    auto text = read_record();
    // Only a confirmed absence is no record: a store that cannot be read must
    // not open the lock, and the attempt is not counted.
    if (!text || !*text) lockout_.cancel(*number);
    if (!text) return std::unexpected(store_error(text.error()));
    if (!*text) return std::unexpected(plain(LockError::Kind::not_set));
    bool matched = false;
    if (auto record = parse_record(**text)) {
        auto derived = pbkdf2_sha256(password, record->salt, record->iterations, record->hash.size());
        matched = derived.size() == record->hash.size() &&
                  CRYPTO_memcmp(derived.data(), record->hash.data(), derived.size()) == 0;
        wipe(derived);
    }
    if (auto wait = lockout_.finish(*number, matched))
        return std::unexpected(LockError{LockError::Kind::wait, *wait, {}});
    if (!matched) return std::unexpected(plain(LockError::Kind::wrong));
    return {};
}

void Lock::grant_unlock() { unlock_granted_ = true; }
bool Lock::take_unlock() { return unlock_granted_.exchange(false); }
void Lock::drop_unlock() { unlock_granted_ = false; }

std::expected<void, LockError> Lock::write_new(std::string_view password) {
    auto record = hash_password(password);
    if (!record) return std::unexpected(store_error(record.error()));
    auto written = p_.store.write(*secrets::secret_entry(kLockName), *record);
    if (!written) return std::unexpected(store_error(written.error()));
    return {};
}

std::expected<void, LockError> Lock::set(std::string_view password, std::optional<std::string_view> current) {
    if (code_points(password) < kMinPasswordLength) return std::unexpected(plain(LockError::Kind::short_password));
    auto existing = read_record();
    if (!existing) return std::unexpected(store_error(existing.error()));
    if (*existing) {
        if (auto checked = verify(current.value_or(std::string_view{})); !checked) return checked;
    }
    return write_new(password);
}

std::expected<void, LockError> Lock::clear(std::string_view current) {
    if (auto checked = verify(current); !checked) return checked;
    auto removed = p_.store.remove(*secrets::secret_entry(kLockName));
    if (!removed) return std::unexpected(store_error(removed.error()));
    return {};
}

std::expected<void, std::string> Lock::forgot() {
    if (!p_.confirmation) return std::unexpected(std::string("cancelled"));
    auto confirmed = confirm_user(*p_.confirmation, confirmation_message());
    if (!confirmed) return std::unexpected(confirmed.error());
    if (!*confirmed) return std::unexpected(std::string("cancelled"));
    {
        std::lock_guard lock(window_mutex_);
        reset_until_ = p_.clock() + kResetWindow;
    }
    core::write_log("lock: reset allowed by the system");
    return {};
}

std::expected<void, LockError> Lock::reset(std::string_view password) {
    if (code_points(password) < kMinPasswordLength) return std::unexpected(plain(LockError::Kind::short_password));
    std::optional<std::chrono::steady_clock::time_point> until;
    {
        std::lock_guard lock(window_mutex_);
        until = std::exchange(reset_until_, std::nullopt);
    }
    if (!until || p_.clock() >= *until) return std::unexpected(plain(LockError::Kind::not_allowed));
    if (auto written = write_new(password); !written) return written;
    lockout_.clear();
    return {};
}

void set_locked_mode(const LockMode& mode, bool on) {
    if (locked_mode().exchange(on) != on && mode.rebuild_tray) mode.rebuild_tray();
    if (on) {
        if (mode.unregister_shortcuts) mode.unregister_shortcuts();
        // A settings window already open would stay usable behind the lock.
        if (mode.settings_open && mode.settings_open() && mode.close_settings) mode.close_settings();
    } else if (mode.register_shortcuts) {
        mode.register_shortcuts();
    }
}

Blocking runtime_blocking(core::Runtime& runtime) {
    return [&runtime](std::function<void()> body) { asio::post(runtime.blocking(), std::move(body)); };
}

namespace {

core::Reply reply(const std::expected<void, LockError>& done) {
    if (done) return core::Json(nullptr);
    return std::unexpected(lock_error_text(done.error()));
}

// Runs the body on the blocking pool; a body that throws answers with what it says.
void off_main(const Blocking& blocking, core::Responder respond, std::function<core::Reply()> body) {
    auto shared = std::make_shared<core::Responder>(std::move(respond));
    try {
        blocking([shared, body = std::move(body)] {
            core::Reply out = std::unexpected(std::string("task failed"));
            try {
                out = body();
            } catch (const std::exception& e) {
                out = std::unexpected(std::string(e.what()));
            } catch (...) {
            }
            (*shared)(std::move(out));
        });
    } catch (const std::exception& e) {
        (*shared)(std::unexpected(std::string(e.what())));
    }
}

// The password argument, moved into a buffer that is wiped when the body ends.
struct Secret {
    std::string text;
    Secret() = default;
    explicit Secret(std::string t) : text(std::move(t)) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { wipe(text); }
};

}  // namespace

std::vector<core::CommandSpec> command_rows(Lock& lock, LockMode mode, Blocking blocking) {
    std::vector<core::CommandSpec> rows;
    auto* l = &lock;
    rows.push_back({"lock_status", core::Runs::main, [l](const core::Invocation&, core::Responder respond) {
                        respond(core::Json(l->status()));
                    }});
    rows.push_back({"lock_mode", core::Runs::main, [l, mode](const core::Invocation& inv, core::Responder respond) {
                        auto on = core::arg<bool>(inv, "on");
                        if (!on) return respond(std::unexpected(on.error()));
                        if (*on) {
                            l->drop_unlock();
                        } else if (locked_mode().load() && !l->take_unlock()) {
                            core::write_log("lock: leaving locked mode refused without a password check");
                            return respond(std::unexpected(lock_error_text(plain(LockError::Kind::not_allowed))));
                        }
                        set_locked_mode(mode, *on);
                        respond(core::Json(nullptr));
                    }});
    rows.push_back({"lock_verify", core::Runs::task, [l, blocking](const core::Invocation& inv, core::Responder respond) {
                        auto password = core::arg<std::string>(inv, "password");
                        if (!password) return respond(std::unexpected(password.error()));
                        auto secret = std::make_shared<Secret>(std::move(*password));
                        off_main(blocking, std::move(respond), [l, secret] {
                            auto checked = l->verify(secret->text);
                            // No password left (cleared elsewhere): nothing keeps the lock.
                            if (checked || checked.error().kind == LockError::Kind::not_set) l->grant_unlock();
                            return reply(checked);
                        });
                    }});
    rows.push_back({"lock_set", core::Runs::task, [l, blocking](const core::Invocation& inv, core::Responder respond) {
                        auto password = core::arg<std::string>(inv, "password");
                        if (!password) return respond(std::unexpected(password.error()));
                        auto current = core::arg<std::optional<std::string>>(inv, "current");
                        if (!current) return respond(std::unexpected(current.error()));
                        auto secret = std::make_shared<Secret>(std::move(*password));
                        auto old = std::make_shared<Secret>(current->value_or(""));
                        const bool has_current = current->has_value();
                        if (*current) wipe(**current);
                        off_main(blocking, std::move(respond), [l, secret, old, has_current] {
                            return reply(l->set(secret->text, has_current ? std::optional<std::string_view>(old->text)
                                                                           : std::nullopt));
                        });
                    }});
    rows.push_back({"lock_clear", core::Runs::task, [l, blocking](const core::Invocation& inv, core::Responder respond) {
                        auto current = core::arg<std::string>(inv, "current");
                        if (!current) return respond(std::unexpected(current.error()));
                        auto secret = std::make_shared<Secret>(std::move(*current));
                        off_main(blocking, std::move(respond), [l, secret] { return reply(l->clear(secret->text)); });
                    }});
    rows.push_back({"lock_unlock_store", core::Runs::task,
                    [l, blocking](const core::Invocation&, core::Responder respond) {
                        off_main(blocking, std::move(respond), [l]() -> core::Reply {
                            auto done = l->unlock_store();
                            if (!done) return std::unexpected(done.error());
                            return core::Json(nullptr);
                        });
                    }});
    rows.push_back({"lock_forgot", core::Runs::task, [l, blocking](const core::Invocation&, core::Responder respond) {
                        off_main(blocking, std::move(respond), [l]() -> core::Reply {
                            auto done = l->forgot();
                            if (!done) return std::unexpected(done.error());
                            return core::Json(nullptr);
                        });
                    }});
    rows.push_back({"lock_reset", core::Runs::task, [l, blocking](const core::Invocation& inv, core::Responder respond) {
                        auto password = core::arg<std::string>(inv, "password");
                        if (!password) return respond(std::unexpected(password.error()));
                        auto secret = std::make_shared<Secret>(std::move(*password));
                        off_main(blocking, std::move(respond), [l, secret] {
                            auto done = l->reset(secret->text);
                            if (done) l->grant_unlock();
                            return reply(done);
                        });
                    }});
    return rows;
}

}  // namespace tovel::island::lock
