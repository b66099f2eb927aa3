#include "messaging/whatsapp.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "core/dispatch.h"
#include "core/events.h"
#include "core/log.h"
#include "core/url.h"
#include "core/utf8.h"

namespace tovel::whatsapp {

namespace {

constexpr std::size_t kMaxMediaData = 37'748'736;
constexpr std::size_t kMaxPreviewData = 409'600;

constexpr std::array<std::string_view, 21> kVerbs = {
    "open",    "more",     "send",     "find",     "seen",      "edit",        "close",
    "react",   "start",    "media",    "reject",   "delete",    "profile",     "chatSet",
    "preview", "contacts", "sendFile", "stickers", "sendMedia", "sendSticker", "stickerMedia"};

bool is_text(const core::Json& j, std::string_view key) {
    return j.contains(key) && j[std::string(key)].is_string();
}

std::string text_of(const core::Json& j, std::string_view key, std::string_view fallback = "") {
    return is_text(j, key) ? j[std::string(key)].get<std::string>() : std::string(fallback);
}

// At most `n` characters of a text known to be UTF-8.
std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t count = 0; at < s.size() && count < n; ++count)
        at += core::utf8_char_at(s, at).length;
    return std::string(s.substr(0, at));
}

bool array_of_at_most(const core::Json& j, std::string_view key, std::size_t n) {
    if (!j.contains(key)) return false;
    const core::Json& v = j[std::string(key)];
    return v.is_array() && v.size() <= n;
}

std::optional<core::url::Url> https_url(std::string_view text) {
    auto u = core::url::parse(text);
    if (!u || u->scheme != "https" || !u->host || u->host->kind != core::url::Host::Kind::domain)
        return std::nullopt;
    return *u;
}

bool media_host(std::string_view host) {
    return host == kMediaDomain ||
           (host.size() > kMediaDomain.size() && host.ends_with(kMediaDomain) &&
            host[host.size() - kMediaDomain.size() - 1] == '.');
}

// Each sticker list: an array of at most 500 entries, of which the texts of
// 1 to 120 bytes are kept in order.
std::optional<core::Json> sticker_id_list(const core::Json& message, std::string_view key) {
    if (!array_of_at_most(message, key, 500)) return std::nullopt;
    core::Json out = core::Json::array();
    for (const auto& id : message[std::string(key)])
        if (id.is_string() && !id.get_ref<const std::string&>().empty() &&
            id.get_ref<const std::string&>().size() <= 120)
            out.push_back(id);
    return out;
}

std::size_t count_with_photo(const core::Json& chats) {
    std::size_t n = 0;
    for (const auto& c : chats)
        if (c.is_object() && is_text(c, "pic") && !c["pic"].get_ref<const std::string&>().empty())
            ++n;
    return n;
}

// The limits of the table, by kind; a message that breaks one is dropped whole.
bool within_limits(const std::string& kind, const core::Json& m) {
    if (kind == "qr") return m.contains("qr") && qr_rows_ok(m["qr"]);
    if (kind == "msgs") return array_of_at_most(m, "msgs", 400);
    if (kind == "found") return array_of_at_most(m, "msgs", 50);
    if (kind == "chats") return array_of_at_most(m, "chats", 120);
    if (kind == "contacts") return array_of_at_most(m, "contacts", 50);
    if (kind == "profile")
        return array_of_at_most(m, "media", 120) && array_of_at_most(m, "docs", 120) &&
               array_of_at_most(m, "links", 120) && array_of_at_most(m, "starred", 100) &&
               array_of_at_most(m, "members", 400);
    if (kind == "stickers")
        return array_of_at_most(m, "favorites", 500) && array_of_at_most(m, "recent", 500);
    if (kind == "media")
        return is_text(m, "data") &&
               m["data"].get_ref<const std::string&>().size() <= kMaxMediaData &&
               is_base64_text(m["data"].get_ref<const std::string&>()) && m.contains("mime") &&
               mime_ok(m["mime"]);
    if (kind == "preview") {
        if (!is_text(m, "data") || !is_text(m, "msg")) return false;
        const auto& data = m["data"].get_ref<const std::string&>();
        const auto& msg = m["msg"].get_ref<const std::string&>();
        return data.size() <= kMaxPreviewData && is_base64_text(data) && !msg.empty() &&
               msg.size() <= 300;
    }
    if (kind == "emoji") return m.contains("base") && emoji_base_ok(m["base"]);
    return true;
}

}  // namespace

bool wa_navigation_allowed(std::string_view url) {
    auto u = core::url::parse(url);
    if (!u) return false;
    // Of the about: pages only the empty one; the host's pages over https only.
    if (u->scheme == "about") return u->opaque_path && *u->opaque_path == "blank";
    return u->scheme == "https" && u->host && u->host->kind == core::url::Host::Kind::domain &&
           u->host->name == kWebHost;
}

bool qr_rows_ok(const core::Json& rows) {
    if (!rows.is_array() || rows.size() < 21 || rows.size() > 177) return false;
    for (const auto& row : rows) {
        if (!row.is_string()) return false;
        const auto& text = row.get_ref<const std::string&>();
        if (text.size() != rows.size()) return false;
        for (char c : text)
            if (c != '0' && c != '1') return false;
    }
    return true;
}

bool emoji_base_ok(const core::Json& base) {
    if (!base.is_string()) return false;
    const auto& text = base.get_ref<const std::string&>();
    if (text.empty() || text.size() > 199 || !text.ends_with('/')) return false;
    auto u = https_url(text);
    if (!u || u->host->name != kWebHost) return false;
    const std::string path = u->pathname();
    return path.size() >= 7 && path.starts_with("/emoji/");
}

bool emoji_cats_ok(const core::Json& cats) {
    if (!cats.is_array() || cats.size() > 12) return false;
    for (const auto& entry : cats) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_array())
            return false;
        const auto& id = entry[0].get_ref<const std::string&>();
        if (id.size() > 32) return false;
        for (char c : id)
            if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
        if (entry[1].size() > 2000) return false;
        for (const auto& e : entry[1])
            if (!e.is_string() || e.get_ref<const std::string&>().empty() ||
                e.get_ref<const std::string&>().size() > 48)
                return false;
    }
    return true;
}

bool mime_ok(const core::Json& mime) {
    if (!mime.is_string()) return false;
    const auto& text = mime.get_ref<const std::string&>();
    if (text.size() > 100 || text.find('/') == std::string::npos) return false;
    for (unsigned char c : text) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum &&
            std::string_view("/.+-;= ").find(static_cast<char>(c)) == std::string_view::npos)
            return false;
    }
    return true;
}

bool is_base64_text(std::string_view text) {
    for (unsigned char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!ok) return false;
    }
    return true;
}

void keep_wa_avatars(core::Json& value) {
    if (value.is_array()) {
        for (auto& e : value) keep_wa_avatars(e);
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            core::Json& member = it.value();
            if (it.key() == "pic") {
                bool ok = false;
                if (member.is_string())
                    if (auto u = https_url(member.get_ref<const std::string&>()))
                        ok = media_host(u->host->name);
                if (!ok) member = "";
            } else {
                keep_wa_avatars(member);
            }
        }
    }
}

void keep_jpeg_thumbs(core::Json& message) {
    if (!message.is_object()) return;
    for (const char* key : {"msgs", "media", "starred"}) {
        if (!message.contains(key) || !message[key].is_array()) continue;
        for (auto& e : message[key]) {
            if (!e.is_object() || !is_text(e, "thumb")) continue;
            const auto& thumb = e["thumb"].get_ref<const std::string&>();
            if (!thumb.empty() && !thumb.starts_with("data:image/jpeg;base64,")) e.erase("thumb");
        }
    }
}

// --- the connection ---------------------------------------------------------------

bool WhatsApp::enabled() const {
    std::lock_guard lock(enabled_mutex_);
    return enabled_;
}

void WhatsApp::apply_whatsapp_setting(bool on) {
    {
        std::lock_guard lock(enabled_mutex_);
        if (enabled_ == on) return;
        enabled_ = on;
    }
    if (!p_.window.exists()) return;
    {
        std::lock_guard lock(state_mutex_);
        last_state_.reset();
    }
    {
        std::lock_guard lock(chats_mutex_);
        chats_.reset();
    }
    (void)p_.window.navigate(on ? kWebUrl : kBlankUrl);
    emit_wa_state();
}

core::Json WhatsApp::wa_state_payload() const {
    if (!enabled()) return core::Json{{"state", "off"}};
    std::lock_guard lock(state_mutex_);
    return last_state_ ? *last_state_ : core::Json{{"state", "loading"}};
}

void WhatsApp::emit_wa_state() { (void)p_.host.emit("wa-state", wa_state_payload()); }

void WhatsApp::on_wa_navigation_completed(bool ok, std::string_view url) {
    if (url.size() < kWebUrl.size() || !url.starts_with(kWebUrl)) return;
    core::write_log(ok ? "whatsapp: page loaded" : "whatsapp: page failed to load");
    if (!ok) mark_wa_offline();
}

void WhatsApp::mark_wa_offline() {
    if (!enabled()) return;
    {
        std::lock_guard lock(state_mutex_);
        last_state_ = core::Json{{"state", "offline"}};
    }
    emit_wa_state();
    // Every failed load has its own timer: an unreachable page is tried again each minute.
    if (!p_.after) return;
    p_.after(kRetryDelay, [this] {
        bool offline = false;
        {
            std::lock_guard lock(state_mutex_);
            offline = last_state_ && text_of(*last_state_, "state") == "offline";
        }
        if (offline) (void)wa_action("retry");
    });
}

std::expected<void, std::string> WhatsApp::eval(std::string script) {
    return p_.window.evaluate(std::move(script));
}

core::Reply WhatsApp::wa_action(std::string_view what) {
    if (!p_.window.exists()) return std::unexpected(std::string("noWindow"));
    if (!enabled()) return std::unexpected(std::string("off"));
    std::expected<void, std::string> done;
    if (what == "retry") {
        {
            std::lock_guard lock(state_mutex_);
            last_state_.reset();
        }
        emit_wa_state();
        done = p_.window.navigate(kWebUrl);
    } else if (what == "logout") {
        logout_by_user_.store(true, std::memory_order_release);
        done = eval("window.__tovelWa && window.__tovelWa.logout()");
    } else if (what == "reloadQr") {
        done = eval("window.__tovelWa && window.__tovelWa.reloadQr()");
    } else {
        return std::unexpected(std::string("badAction"));
    }
    if (!done) return std::unexpected(done.error());
    return core::Json();
}

core::Reply WhatsApp::wa_ask(const core::Json& cmd) {
    if (!p_.window.exists()) return std::unexpected(std::string("noWindow"));
    if (!enabled()) return std::unexpected(std::string("off"));
    if (!cmd.is_object() || !is_text(cmd, "do")) return std::unexpected(std::string("badAction"));
    const std::string verb = cmd["do"].get<std::string>();
    bool known = false;
    for (auto v : kVerbs) known = known || v == verb;
    if (!known) return std::unexpected(std::string("badAction"));
    const bool big_media = verb == "sendMedia" && is_text(cmd, "data") &&
                           cmd["data"].get_ref<const std::string&>().size() > 1'048'576;
    if (verb == "sendFile" || big_media) {
        if (p_.send_file) p_.send_file(cmd);
        return core::Json();
    }
    auto done = eval("window.__tovelWa && window.__tovelWa.cmd(" + core::json_text(cmd) + ")");
    if (!done) return std::unexpected(done.error());
    return core::Json();
}

core::Json WhatsApp::wa_chats() const {
    std::lock_guard lock(chats_mutex_);
    return chats_ ? *chats_ : core::Json::array();
}

core::Json WhatsApp::wa_emoji() const {
    std::lock_guard lock(emoji_mutex_);
    return emoji_ ? *emoji_ : core::Json();
}

// --- the router -----------------------------------------------------------------------

void WhatsApp::route_wa_message(std::string_view source, std::string_view text) {
    if (source.size() < kWebUrl.size() || !source.starts_with(kWebUrl)) return;
    if (text.size() <= 7 || !text.starts_with(kMessagePrefix)) return;
    auto parsed = core::parse_json(text.substr(kMessagePrefix.size()));
    if (!parsed || !parsed->is_object() || !is_text(*parsed, "state")) return;
    core::Json& message = *parsed;
    const std::string kind = message["state"].get<std::string>();
    if (kind == "hello") {
        core::write_log("whatsapp: page script running (" + text_of(message, "seen", "?") + ")");
        return;
    }
    if (!enabled()) return;
    if (!within_limits(kind, message)) return;
    if (kind == "qr" || kind == "qrExpired" || kind == "loading" || kind == "syncing" ||
        kind == "ready")
        return route_state(kind, message);
    if (kind == "chats") return route_chats(message);
    if (kind == "emoji") return route_emoji(message);
    if (kind == "stickers") return route_stickers(message);
    if (kind == "note") {
        core::write_log("whatsapp: " + first_chars(text_of(message, "text"), 160));
        return;
    }
    if (kind == "failed")
        core::write_log("whatsapp: " + text_of(message, "what", "?") + " failed (" +
                        first_chars(text_of(message, "error"), 120) + ")");
    if (kind == "msgs" || kind == "found") {
        keep_jpeg_thumbs(message);
    } else if (kind == "profile") {
        keep_wa_avatars(message);
        keep_jpeg_thumbs(message);
    } else if (kind == "contacts" || kind == "new" || kind == "call" || kind == "callEnd") {
        keep_wa_avatars(message);
    } else if (kind != "media" && kind != "preview" && kind != "sent" && kind != "started" &&
               kind != "failed") {
        return;  // a kind the island does not know
    }
    forward(kind, message);
}

void WhatsApp::forward(const std::string& kind, const core::Json& payload) {
    (void)core::emit_island(p_.host, kind == "callEnd" ? std::string("wa-call-end") : "wa-" + kind,
                            payload);
}

void WhatsApp::route_state(const std::string& kind, const core::Json& message) {
    core::Json state{{"state", kind}};
    if (kind == "qr") state["qr"] = message["qr"];
    if (kind == "syncing") {
        const core::Json* p = message.contains("progress") ? &message["progress"] : nullptr;
        std::int64_t progress = 0;
        if (p && p->is_number_unsigned())
            progress =
                static_cast<std::int64_t>(std::min<std::uint64_t>(p->get<std::uint64_t>(), 100));
        else if (p && p->is_number_integer() && p->get<std::int64_t>() >= 0)
            progress = std::min<std::int64_t>(p->get<std::int64_t>(), 100);
        state["progress"] = progress;
    }
    if ((kind == "qr" || kind == "qrExpired") &&
        logout_by_user_.exchange(false, std::memory_order_acq_rel))
        state["byUser"] = true;
    std::optional<core::Json> old;
    {
        std::lock_guard lock(enabled_mutex_);
        if (!enabled_) return;
    }
    {
        std::lock_guard lock(state_mutex_);
        old = std::exchange(last_state_, std::move(state));
    }
    if (!old || text_of(*old, "state") != kind) core::write_log("whatsapp: " + kind);
    emit_wa_state();
}

void WhatsApp::route_chats(const core::Json& message) {
    core::Json chats = message["chats"];
    keep_wa_avatars(chats);
    const std::size_t n = chats.size(), m = count_with_photo(chats);
    std::optional<core::Json> old;
    {
        std::lock_guard lock(chats_mutex_);
        old = std::exchange(chats_, chats);
    }
    if (!old || old->size() != n || count_with_photo(*old) != m)
        core::write_log("whatsapp: " + std::to_string(n) + " chats, " + std::to_string(m) +
                        " with a photo");
    (void)core::emit_island(p_.host, "wa-chats", chats);
}

void WhatsApp::route_emoji(const core::Json& message) {
    const core::Json cats =
        message.contains("cats") && emoji_cats_ok(message["cats"]) ? message["cats"] : core::Json();
    core::Json emoji{{"base", message["base"]}, {"cats", cats}};
    std::optional<core::Json> old;
    {
        std::lock_guard lock(emoji_mutex_);
        old = std::exchange(emoji_, emoji);
    }
    const std::string base = message["base"].get<std::string>();
    if (!old || text_of(*old, "base") != base)
        core::write_log("whatsapp: emoji pictures at " + base + ", " +
                        std::to_string(cats.is_array() ? cats.size() : 0) + " categories");
    (void)core::emit_island(p_.host, "wa-emoji", emoji);
}

void WhatsApp::route_stickers(const core::Json& message) {
    auto favorites = sticker_id_list(message, "favorites");
    auto recent = sticker_id_list(message, "recent");
    if (!favorites || !recent) return;
    (void)core::emit_island(p_.host, "wa-stickers",
                            core::Json{{"favorites", *favorites}, {"recent", *recent}});
}

shell::WindowSpec window_spec(shell::WindowSpec spec, const std::shared_ptr<WhatsApp>& whatsapp,
                              std::string bridge_script, std::string data_dir) {
    spec.url = std::string(kBlankUrl);
    spec.title = "WhatsApp";
    spec.width = 1200;
    spec.height = 860;
    spec.visible = false;
    spec.focus = false;
    spec.skip_taskbar = true;
    spec.init_script = std::move(bridge_script);
    spec.init_script_pages = {std::string(kWebOrigin) + "/*"};
    spec.navigation_filter = wa_navigation_allowed;
    spec.data_dir = std::move(data_dir);
    std::weak_ptr<WhatsApp> weak = whatsapp;
    spec.channel = shell::RemoteChannel{std::string(kWebOrigin),
                                        [weak](std::string_view source, std::string_view text) {
                                            if (auto wa = weak.lock())
                                                wa->route_wa_message(source, text);
                                        }};
    spec.on_load_finished = [weak](bool ok, std::string_view url) {
        if (auto wa = weak.lock()) wa->on_wa_navigation_completed(ok, url);
    };
    return spec;
}

// --- commands ---------------------------------------------------------------------------

std::vector<core::CommandSpec> command_rows(std::shared_ptr<WhatsApp> wa) {
    using core::Runs;
    std::vector<core::CommandSpec> rows;
    rows.push_back({"wa_state", Runs::main, [wa](const core::Invocation&, core::Responder respond) {
                        respond(wa->wa_state_payload());
                    }});
    rows.push_back(
        {"wa_action", Runs::main, [wa](const core::Invocation& inv, core::Responder respond) {
             auto what = core::arg<std::string>(inv, "what");
             if (!what) return respond(std::unexpected(what.error()));
             respond(wa->wa_action(*what));
         }});
    rows.push_back(
        {"wa_ask", Runs::task, [wa](const core::Invocation& inv, core::Responder respond) {
             // A missing or unreadable command is the page's "badAction".
             auto cmd = core::arg<std::optional<core::Json>>(inv, "cmd");
             respond(wa->wa_ask(cmd && *cmd ? **cmd : core::Json()));
         }});
    rows.push_back({"wa_chats", Runs::main, [wa](const core::Invocation&, core::Responder respond) {
                        respond(wa->wa_chats());
                    }});
    rows.push_back({"wa_emoji", Runs::main, [wa](const core::Invocation&, core::Responder respond) {
                        respond(wa->wa_emoji());
                    }});
    return rows;
}

}  // namespace tovel::whatsapp
