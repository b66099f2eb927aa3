#include "messaging/notify.h"

#include <pthread.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <asio/post.hpp>
#include <system_error>
#include <thread>

#include "core/dispatch.h"
#include "core/utf8.h"
#include "island/app_icon.h"
#include "messaging/media.h"

namespace tovel::messaging {

namespace {

// Tested first: a mail app is never counted, even when a messaging word matches too.
constexpr std::string_view kMailAppWords[] = {"outlook", "gmail", "thunderbird",
                                              "microsoft.windowscommunicationsapps", "mail"};
constexpr std::string_view kMessagingAppWords[] = {"whatsapp",
                                                   "telegram",
                                                   "signal",
                                                   "discord",
                                                   "messenger",
                                                   "teams",
                                                   "slack",
                                                   "instagram",
                                                   "skype",
                                                   "viber",
                                                   "wechat",
                                                   "beeper",
                                                   "element",
                                                   "phone link",
                                                   "vincular ao celular",
                                                   "yourphone",
                                                   "phoneexperiencehost",
                                                   "google messages",
                                                   "mensagens do google"};

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto low = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
               };
               return low(x) == low(y);
           });
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

std::string value_or_empty(const std::expected<std::string, std::string>& text) {
    return text ? *text : std::string();
}

// The names met first, sorted stably by their lower-cased form.
void sort_by_app_name(std::vector<AppMessageCount>& rows) {
    std::vector<std::pair<std::string, AppMessageCount>> keyed;
    keyed.reserve(rows.size());
    for (auto& row : rows) keyed.emplace_back(lower_text(row.app), std::move(row));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    rows.clear();
    for (auto& [key, row] : keyed) rows.push_back(std::move(row));
}

}  // namespace

NotifySwitches& notify_switches() {
    static NotifySwitches switches;
    return switches;
}

std::string lower_text(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

bool by_app_name(std::string_view a, std::string_view b) { return lower_text(a) < lower_text(b); }

bool is_own_app(std::string_view app_id, std::string_view name) {
    return ascii_equal_ignoring_case(name, "Tovel") ||
           ascii_lower(app_id).find("tovel") != std::string::npos;
}

bool is_messaging_app(std::string_view app_id, std::string_view name) {
    std::string joined(app_id);
    joined += ' ';
    joined += name;
    const std::string text = lower_text(joined);
    for (auto word : kMailAppWords)
        if (text.find(word) != std::string::npos) return false;
    for (auto word : kMessagingAppWords)
        if (text.find(word) != std::string::npos) return true;
    return core::trim_white_space(name) == "LINE";
}

std::string clip_text(std::string_view text, std::size_t n) {
    const std::u32string chars = core::decode_valid_utf8(text);
    std::u32string joined;
    joined.reserve(chars.size());
    bool gap = false;
    for (char32_t c : chars) {
        if (core::is_white_space(c)) {
            gap = !joined.empty();
            continue;
        }
        if (gap) joined += U' ';
        gap = false;
        joined += c;
    }
    if (joined.size() <= n) return core::encode_utf8(joined);
    std::u32string cut = joined.substr(0, n);
    while (!cut.empty() && core::is_white_space(cut.back())) cut.pop_back();
    cut += U'\u2026';
    return core::encode_utf8(cut);
}

std::vector<std::string> toast_texts(const platform::Toast& toast) {
    std::vector<std::string> out;
    if (!toast.lines) return out;
    for (const auto& line : *toast.lines) {
        auto trimmed = core::trim_white_space(line);
        if (!trimmed.empty()) out.emplace_back(trimmed);
    }
    return out;
}

std::optional<std::string> count_sender(const platform::Toast& toast) {
    if (!toast.lines) return std::nullopt;
    for (const auto& line : *toast.lines) {
        auto trimmed = core::trim_white_space(line);
        if (!trimmed.empty()) return clip_text(trimmed, 40);
    }
    return std::nullopt;
}

core::Json notification_json(const NotificationItem& item) {
    core::Json j = core::Json::object();
    j["id"] = item.id;
    j["app"] = item.app;
    j["appId"] = item.app_id;
    j["sender"] = item.sender;
    j["text"] = item.text;
    j["icon"] = item.icon ? core::Json(*item.icon) : core::Json(nullptr);
    return j;
}

std::optional<NotificationItem> build_notification_item(const platform::Toast& toast,
                                                        std::uint32_t id, std::string app,
                                                        std::string app_id,
                                                        std::optional<std::string> icon) {
    const auto texts = toast_texts(toast);
    if (texts.empty()) return std::nullopt;
    std::string rest;
    for (size_t i = 1; i < texts.size(); ++i) {
        if (i > 1) rest += ' ';
        rest += texts[i];
    }
    return NotificationItem{std::move(app),       std::move(app_id), clip_text(texts[0], 60),
                            clip_text(rest, 160), std::move(icon),   id};
}

core::Json message_counts_json(const std::vector<AppMessageCount>& rows) {
    core::Json out = core::Json::array();
    for (const auto& row : rows) {
        core::Json j = core::Json::object();
        j["app"] = row.app;
        j["appId"] = row.app_id;
        j["icon"] = row.icon ? core::Json(*row.icon) : core::Json(nullptr);
        j["count"] = row.count;
        j["senders"] = row.senders;
        out.push_back(std::move(j));
    }
    return out;
}

std::function<std::optional<std::string>(const platform::Toast&, const std::string&,
                                         const std::string&)>
toast_icon(platform::AppIcons& apps, island::AppIconCache& cache) {
    return [&apps, &cache](const platform::Toast& toast, const std::string& app_id,
                           const std::string& name) -> std::optional<std::string> {
        if (toast.logo)
            if (auto url = thumbnail_data_url(*toast.logo)) return url;
        return island::app_icon_data_url(apps, cache, app_id, name);
    };
}

NotifyWatch::NotifyWatch(std::shared_ptr<platform::NotificationListener> listener,
                         platform::ListenerRequest request, NotifySwitches& switches,
                         NotifyHooks hooks)
    : listener_(std::move(listener)),
      request_(std::move(request)),
      switches_(switches),
      hooks_(std::move(hooks)) {}

std::optional<std::string> NotifyWatch::icon_for(const platform::Toast& toast,
                                                 const std::string& app_id,
                                                 const std::string& name) {
    if (auto it = icons_.find(app_id); it != icons_.end()) return it->second;
    std::optional<std::string> icon = hooks_.icon ? hooks_.icon(toast, app_id, name) : std::nullopt;
    icons_.emplace(app_id, icon);
    return icon;
}

std::chrono::milliseconds NotifyWatch::step() {
    if (!switches_.on.load()) {
        if (!previous_.empty()) {
            previous_.clear();
            hooks_.emit("message-counts", core::Json::array());
        }
        seen_.reset();
        return kIdlePause;
    }
    auto access = listener_->access();
    if (!access || *access != platform::NotificationAccess::allowed) {
        if (!refusal_logged_) {
            hooks_.log("notify: Windows doesn't allow reading notifications");
            refusal_logged_ = true;
        }
        return kIdlePause;
    }
    if (switches_.apps_changed.exchange(false)) seen_.reset();
    auto toasts = listener_->toasts();
    if (!toasts) {
        hooks_.log("notify: " + toasts.error());
        if (request_)
            if (auto again = request_(); again && *again) listener_ = std::move(*again);
    } else {
        read(std::move(*toasts));
    }
    refusal_logged_ = false;
    return kReadPeriod;
}

void NotifyWatch::read(std::vector<platform::Toast> toasts) {
    std::unordered_set<std::uint32_t> ids;
    std::vector<AppMessageCount> table;
    for (const auto& toast : toasts) {
        const std::string app_id = value_or_empty(toast.app_id);
        const std::string name = value_or_empty(toast.app_name);
        if (is_own_app(app_id, name)) continue;
        if (!toast.id) continue;
        const std::uint32_t id = *toast.id;
        ids.insert(id);
        if (is_messaging_app(app_id, name)) {
            auto sender = count_sender(toast);
            auto row = std::find_if(table.begin(), table.end(),
                                    [&](const AppMessageCount& r) { return r.app_id == app_id; });
            if (row != table.end()) {
                ++row->count;
            } else {
                table.push_back({name, app_id, {}, icon_for(toast, app_id, name), 1});
                row = table.end() - 1;
            }
            if (sender && row->senders.size() < kMaxSenders &&
                std::find(row->senders.begin(), row->senders.end(), *sender) == row->senders.end())
                row->senders.push_back(*sender);
        }
        if (seen_ && !seen_->contains(id)) {
            if (auto item =
                    build_notification_item(toast, id, name, app_id, icon_for(toast, app_id, name)))
                hooks_.emit("notification", notification_json(*item));
        }
    }
    if (!seen_) hooks_.log("notify: watching every app");
    seen_ = std::move(ids);
    sort_by_app_name(table);
    if (table == previous_) return;
    hooks_.emit("message-counts", message_counts_json(table));
    previous_ = std::move(table);
}

void notification_listener(platform::ListenerRequest request, NotifySwitches& switches,
                           NotifyHooks hooks, std::function<void(std::chrono::milliseconds)> sleep,
                           std::function<bool()> stop) {
    auto listener = request ? request() : std::unexpected(std::string("no platform listener"));
    if (!listener || !*listener) {
        hooks.log("notify: no notification listener (" +
                  (listener ? std::string("none") : listener.error()) + ")");
        return;
    }
    NotifyWatch watch(std::move(*listener), std::move(request), switches, std::move(hooks));
    while (!(stop && stop())) sleep(watch.step());
}

void start_notify_thread(std::function<void()> body) {
    try {
        std::thread thread([body = std::move(body)] {
            pthread_setname_np(pthread_self(), "notify");
            body();
        });
        thread.detach();
    } catch (const std::system_error&) {
    }
}

std::vector<std::string> notify_known_apps(const platform::ListenerRequest& request) {
    if (!request) return {};
    auto listener = request();
    if (!listener || !*listener) return {};
    auto access = (*listener)->access();
    if (!access || *access != platform::NotificationAccess::allowed) return {};
    auto toasts = (*listener)->toasts();
    if (!toasts) return {};
    std::vector<std::string> names;
    for (const auto& toast : *toasts) {
        const std::string name = value_or_empty(toast.app_name);
        if (name.empty() || is_own_app(value_or_empty(toast.app_id), name)) continue;
        if (std::any_of(names.begin(), names.end(),
                        [&](const std::string& n) { return ascii_equal_ignoring_case(n, name); }))
            continue;
        names.push_back(name);
    }
    std::vector<std::pair<std::string, std::string>> keyed;
    for (auto& n : names) keyed.emplace_back(lower_text(n), std::move(n));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    names.clear();
    for (auto& [key, n] : keyed) names.push_back(std::move(n));
    return names;
}

bool notify_open(platform::Launcher& launcher, std::string_view app_id) {
    if (!island::is_valid_app_id(app_id)) return false;
    return launcher.start_app(app_id);
}

std::vector<core::CommandSpec> notify_command_rows(NotifyServices s) {
    std::vector<core::CommandSpec> rows;
    rows.push_back({"notify_known_apps", core::Runs::task,
                    [s](const core::Invocation& inv, core::Responder respond) {
                        asio::post(s.blocking, [request = s.request, command = inv.command,
                                                respond = std::move(respond)] {
                            core::Json names = core::Json::array();
                            try {
                                for (auto& name : notify_known_apps(request))
                                    names.push_back(std::move(name));
                            } catch (...) {
                                // A failed task answers an empty list.
                                names = core::Json::array();
                            }
                            respond(std::move(names));
                        });
                    }});
    rows.push_back({"notify_open", core::Runs::main,
                    [s](const core::Invocation& inv, core::Responder respond) {
                        auto id = core::arg<std::string>(inv, "appId");
                        if (!id) return respond(std::unexpected(id.error()));
                        respond(core::Json(notify_open(s.launcher, *id)));
                    }});
    return rows;
}

}  // namespace tovel::messaging
