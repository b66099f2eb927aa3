#include "core/dispatch.h"

#include <algorithm>
#include <asio/post.hpp>
#include <atomic>
#include <exception>
#include <limits>
#include <utility>

#include "core/log.h"
#include "core/runtime.h"

namespace tovel::core {

namespace {

constexpr CatalogEntry kCatalog[] = {
    // Application core
    {"boot", Runs::main},
    {"secret_present", Runs::main},
    {"secret_set", Runs::main},
    {"secret_clear", Runs::main},
    {"update_check", Runs::task},
    {"update_install", Runs::task},
    {"update_skip", Runs::main},
    {"open_url", Runs::main},
    {"open_in_vscode", Runs::main},
    {"file_line_count", Runs::main},
    {"open_file_in_editor", Runs::main},
    {"open_claude_app", Runs::main},
    {"open_agent_app", Runs::main},
    {"daily_due", Runs::main},
    {"daily_mark_shown", Runs::main},
    {"pomodoro_history_load", Runs::main},
    {"pomodoro_history_save", Runs::main},
    {"battery_status", Runs::main},
    {"set_paused", Runs::main},
    {"quit_app", Runs::main},
    {"log_line", Runs::main},
    // Settings
    {"save_settings", Runs::main},
    // Island shell
    {"reposition", Runs::main},
    {"drag_island", Runs::main},
    {"focus_window", Runs::main},
    {"set_collapsed", Runs::main},
    {"set_island_rect", Runs::main},
    {"set_island_window", Runs::main},
    {"set_glass_under", Runs::main},
    {"shortcuts_status", Runs::main},
    {"shortcuts_suspend", Runs::main},
    {"list_monitors", Runs::main},
    {"open_settings_window", Runs::main},
    {"settings_show", Runs::main},
    {"settings_painted", Runs::main},
    {"settings_hide", Runs::main},
    {"settings_back", Runs::main},
    {"settings_glass", Runs::main},
    {"fullscreen_now", Runs::main},
    {"pomodoro_tray", Runs::main},
    {"suspend_tray", Runs::main},
    {"lock_status", Runs::main},
    {"lock_mode", Runs::main},
    {"lock_verify", Runs::task},
    {"lock_set", Runs::task},
    {"lock_clear", Runs::task},
    {"lock_forgot", Runs::task},
    {"lock_unlock_store", Runs::task},
    {"lock_reset", Runs::task},
    {"ingest_file", Runs::main},
    {"ingest_bytes", Runs::main},
    {"app_icon", Runs::task},
    // Coding-agent bridge
    {"recap_observe", Runs::main},
    {"codex_plan_usage", Runs::task},
    {"hooks_status", Runs::main},
    {"hooks_preview", Runs::main},
    {"hooks_apply", Runs::main},
    {"approval_decision", Runs::main},
    {"approval_ack", Runs::main},
    {"approval_decline", Runs::main},
    {"hook_backlog", Runs::main},
    {"question_answer", Runs::main},
    {"plan_usage", Runs::main},
    {"recap_history", Runs::main},
    {"recap_prefs", Runs::main},
    {"recap_set_enabled", Runs::main},
    {"recap_set_hide_projects", Runs::main},
    {"recap_mark_shown", Runs::main},
    {"recap_clear", Runs::main},
    {"recap_save_png", Runs::main},
    {"recap_reveal_saved", Runs::main},
    {"recap_note_request", Runs::main},
    {"recap_decision", Runs::main},
    {"send_to_claude", Runs::task},
    {"reply_to_claude", Runs::task},
    {"send_to_agent", Runs::task},
    // Assistant chat
    {"chat_send", Runs::task},
    {"chat_can_search", Runs::main},
    {"chat_reset", Runs::main},
    {"chat_resume", Runs::main},
    {"chat_stop", Runs::main},
    {"chat_title", Runs::task},
    {"chats_load", Runs::main},
    {"chats_save", Runs::main},
    {"chat_models", Runs::task},
    {"local_connect", Runs::task},
    {"local_set_key", Runs::main},
    // Local AI and voice
    {"voice_listen", Runs::task},
    {"voice_understand", Runs::task},
    {"voice_stop", Runs::main},
    {"voice_tapped", Runs::main},
    {"ai_status", Runs::main},
    {"ai_download", Runs::main},
    {"ai_cancel", Runs::main},
    {"ai_quiet", Runs::main},
    {"ai_remove", Runs::task},
    {"ai_models", Runs::main},
    {"ai_download_model", Runs::main},
    {"ai_remove_model", Runs::task},
    // PC actions
    {"pc_places", Runs::main},
    {"pc_list", Runs::task},
    {"pc_find", Runs::task},
    {"pc_make_folder", Runs::task},
    {"pc_transfer", Runs::task},
    {"pc_rename", Runs::task},
    {"pc_trash", Runs::task},
    {"pc_undo", Runs::task},
    {"pc_downloaded", Runs::main},
    {"pc_apps", Runs::task},
    {"pc_open_app", Runs::task},
    {"pc_resolve", Runs::main},
    {"pc_place", Runs::main},
    {"pc_restore_place", Runs::main},
    {"pc_idle_ms", Runs::main},
    {"pc_open_path", Runs::task},
    {"pc_write_file", Runs::task},
    {"pc_open_web", Runs::task},
    {"pc_windows", Runs::main},
    {"pc_window", Runs::task},
    {"pc_mark_front", Runs::main},
    {"pc_type", Runs::task},
    {"pc_post_text", Runs::task},
    {"pc_paste_text", Runs::task},
    {"pc_ctrl", Runs::task},
    {"pc_uia_read", Runs::task},
    {"pc_uia_act", Runs::task},
    {"pc_uia_type", Runs::task},
    {"pc_clipboard", Runs::main},
    {"pc_read_page", Runs::task},
    {"pc_youtube", Runs::task},
    {"pc_volume", Runs::task},
    {"pc_screenshot", Runs::task},
    {"pc_watch_escape", Runs::main},
    {"pc_history_load", Runs::main},
    {"pc_history_save", Runs::main},
    {"pc_ask", Runs::task},
    {"pc_shot", Runs::task},
    {"pc_click", Runs::task},
    {"pc_scroll", Runs::task},
    {"pc_keys", Runs::task},
    {"pc_input_mark", Runs::main},
    {"pc_user_input", Runs::main},
    {"pc_hide_from_capture", Runs::main},
    {"pc_banner", Runs::task},
    // Mail
    {"mail_connect", Runs::task},
    {"mail_connect_outlook", Runs::task},
    {"mail_disconnect", Runs::main},
    {"mail_inbox", Runs::main},
    {"mail_folder", Runs::task},
    {"mail_open", Runs::task},
    {"mail_page", Runs::task},
    {"mail_mark_read", Runs::task},
    {"mail_mark_all_read", Runs::task},
    {"mail_send", Runs::task},
    // Messaging, notifications and media
    {"media_now", Runs::main},
    {"media_command", Runs::task},
    {"media_seek", Runs::task},
    {"media_volume", Runs::task},
    {"notify_known_apps", Runs::task},
    {"notify_open", Runs::main},
    {"media_open", Runs::main},
    {"wa_state", Runs::main},
    {"wa_action", Runs::main},
    {"wa_chats", Runs::main},
    {"wa_emoji", Runs::main},
    {"wa_ask", Runs::task},
    {"wa_send_bytes", Runs::task},
    {"wa_save", Runs::main},
    {"wa_suggest", Runs::task},
    {"wa_summary", Runs::task},
    {"spotify_connect", Runs::task},
    {"spotify_disconnect", Runs::main},
    {"spotify_play", Runs::task},
    // Calendar, finance and notes
    {"calendar_copy_script", Runs::main},
    {"calendar_connect", Runs::task},
    {"calendar_disconnect", Runs::main},
    {"calendar_events", Runs::task},
    {"calendar_create", Runs::task},
    {"calendar_update", Runs::task},
    {"calendar_delete", Runs::task},
    {"finance_connect", Runs::task},
    {"finance_disconnect", Runs::main},
    {"finance_snapshot", Runs::task},
    {"finance_sync", Runs::task},
    {"manual_fin_load", Runs::main},
    {"manual_fin_write", Runs::main},
    {"manual_fin_sync", Runs::task},
    {"notes_load", Runs::main},
    {"notes_save", Runs::main},
    {"notes_script", Runs::task},
    // Service integrations and news
    {"github_refresh", Runs::main},
    {"refresh_integration", Runs::task},
    {"open_n8n", Runs::main},
    {"news_feed", Runs::task},
    {"news_article", Runs::task},
    {"news_page", Runs::task},
    {"news_summarize", Runs::task},
    {"news_can_summarize", Runs::main},
    {"news_load", Runs::main},
    {"news_save", Runs::main},
    {"news_icon", Runs::task},
    // Liquid glass capture (no page calls seven of them)
    {"liquid_set_active", Runs::main},
    {"liquid_stream", Runs::task},
    {"liquid_settings_fallback", Runs::main},
    {"liquid_grab", Runs::task},
    {"liquid_capture", Runs::task},
    {"liquid_capture_way", Runs::main},
    {"liquid_dup_probe", Runs::task},
    {"liquid_shot_probe", Runs::task},
    {"liquid_proto_open", Runs::task},
    {"liquid_proto_close", Runs::task},
    {"liquid_proto_compact", Runs::task},
    // Desktop companion
    {"desktop_tovel_info", Runs::main},
    {"desktop_tovel_pick_up", Runs::task},
    {"desktop_tovel_carry", Runs::task},
    {"desktop_tovel_carry_end", Runs::task},
    {"desktop_tovel_drag_move", Runs::task},
    {"desktop_tovel_drag_end", Runs::task},
    {"desktop_tovel_drag_begin", Runs::task},
    {"desktop_tovel_fly_out", Runs::task},
    {"desktop_tovel_fly_home", Runs::task},
    {"desktop_tovel_set_asleep", Runs::main},
};

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        unsigned lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c == 0xE0)
            len = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC)
            len = 3;
        else if (c == 0xED)
            len = 3, hi = 0x9F;  // no surrogates
        else if (c >= 0xEE && c <= 0xEF)
            len = 3;
        else if (c == 0xF0)
            len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            len = 4;
        else if (c == 0xF4)
            len = 4, hi = 0x8F;
        else
            return false;
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
        }
        i += len;
    }
    return true;
}

// Only text that is not UTF-8 stops the JSON writer.
bool writable(const Json& v) {
    if (v.is_string()) return valid_utf8(v.get_ref<const std::string&>());
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!valid_utf8(it.key()) || !writable(it.value())) return false;
        }
    } else if (v.is_array()) {
        for (const auto& e : v) {
            if (!writable(e)) return false;
        }
    }
    return true;
}

std::string writer_error(const Json& v) {
    try {
        (void)v.dump();
    } catch (const std::exception& e) {
        std::string what = e.what();
        if (auto p = what.find("] ");
            what.rfind("[json.exception", 0) == 0 && p != std::string::npos) {
            what.erase(0, p + 2);
        }
        return what;
    }
    return "the answer cannot be written as JSON";
}

using Table = std::shared_ptr<const std::vector<CommandSpec>>;

// Holds the shell's responder until the one answer goes out.
class AnswerOnce {
  public:
    AnswerOnce(Table table, std::string_view command, Responder respond)
        : table_(std::move(table)), command_(command), respond_(std::move(respond)) {}
    AnswerOnce(const AnswerOnce&) = delete;
    AnswerOnce& operator=(const AnswerOnce&) = delete;

    ~AnswerOnce() {
        if (done_.load()) return;
        try {
            respond_(
                std::unexpected("command " + std::string(command_) + " ended without an answer"));
        } catch (...) {
        }
    }

    void send(Reply reply) {
        if (done_.exchange(true)) return;
        if (reply && !writable(*reply)) reply = std::unexpected(writer_error(*reply));
        respond_(std::move(reply));
    }

  private:
    Table table_;  // keeps the name below alive
    std::string_view command_;
    Responder respond_;
    std::atomic<bool> done_{false};
};

void run_handler(const CommandSpec& spec, const Invocation& inv, const Responder& answer) {
    std::string failure;
    try {
        spec.handler(inv, answer);
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    std::string text = "command " + spec.name + " failed: " + failure;
    write_log(text);
    answer(std::unexpected(std::move(text)));
}

struct ByName {
    bool operator()(const CommandSpec& a, std::string_view b) const { return a.name < b; }
};

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean `" + v.dump() + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case Json::value_t::string:
            return "string " + v.dump();
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "a value";
    }
}

std::string wrong_type(const Invocation& inv, std::string_view key, const Json& v,
                       std::string_view expected) {
    return invalid_arg_error(
        inv.command, key, "invalid type: " + describe(v) + ", expected " + std::string(expected));
}

}  // namespace

Dispatcher::Dispatcher(std::vector<CommandSpec> rows, Runtime& runtime) : runtime_(runtime) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CommandSpec& a, const CommandSpec& b) { return a.name < b.name; });
    std::vector<CommandSpec> table;
    table.reserve(rows.size());
    for (auto& row : rows) {
        if (!table.empty() && table.back().name == row.name) {
            duplicates_.push_back(row.name);
            continue;
        }
        table.push_back(std::move(row));
    }
    rows_ = std::make_shared<const std::vector<CommandSpec>>(std::move(table));
}

const CommandSpec* Dispatcher::find(std::string_view name) const {
    auto it = std::lower_bound(rows_->begin(), rows_->end(), name, ByName{});
    if (it == rows_->end() || it->name != name) return nullptr;
    return &*it;
}

bool Dispatcher::dispatch_command(Invocation inv, Responder respond) const {
    const CommandSpec* spec = find(inv.command);
    if (spec == nullptr) return false;
    auto once = std::make_shared<AnswerOnce>(rows_, spec->name, std::move(respond));
    Responder answer = [once](Reply reply) { once->send(std::move(reply)); };
    if (spec->runs == Runs::main) {
        run_handler(*spec, inv, answer);
        return true;
    }
    // The answer keeps the table alive. The task reads its own arguments, so
    // an argument error is answered from the task.
    asio::post(runtime_.executor(), [spec, inv = std::move(inv), answer = std::move(answer)]() {
        run_handler(*spec, inv, answer);
    });
    return true;
}

std::span<const CatalogEntry> command_catalog() { return kCatalog; }

CatalogReport compare_with_catalog(std::span<const CommandSpec> rows) {
    CatalogReport report;
    const auto catalog = command_catalog();
    auto entry = [&](std::string_view name) -> const CatalogEntry* {
        for (const auto& e : catalog) {
            if (e.name == name) return &e;
        }
        return nullptr;
    };
    for (const auto& row : rows) {
        const CatalogEntry* e = entry(row.name);
        if (e == nullptr)
            report.unknown.push_back(row.name);
        else if (e->runs != row.runs)
            report.wrong_kind.push_back(row.name);
    }
    for (const auto& e : catalog) {
        bool present = std::any_of(rows.begin(), rows.end(),
                                   [&](const CommandSpec& r) { return r.name == e.name; });
        if (!present) report.missing.emplace_back(e.name);
    }
    return report;
}

namespace detail {

const Json* find_arg(const Invocation& inv, std::string_view key) {
    if (!inv.args.is_object()) return nullptr;
    auto it = inv.args.find(key);
    return it == inv.args.end() ? nullptr : &*it;
}

std::expected<bool, std::string> to_bool(const Invocation& inv, std::string_view key,
                                         const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(wrong_type(inv, key, v, "a boolean"));
}

std::expected<std::string, std::string> to_string(const Invocation& inv, std::string_view key,
                                                  const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(wrong_type(inv, key, v, "a string"));
}

std::expected<std::int64_t, std::string> to_int(const Invocation& inv, std::string_view key,
                                                const Json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(invalid_arg_error(
                inv.command, key, "invalid value: integer `" + v.dump() + "`, expected i64"));
        }
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::unexpected(wrong_type(inv, key, v, "i64"));
}

std::expected<double, std::string> to_double(const Invocation& inv, std::string_view key,
                                             const Json& v) {
    if (v.is_number()) return v.get<double>();
    return std::unexpected(wrong_type(inv, key, v, "f64"));
}

}  // namespace detail

}  // namespace tovel::core
