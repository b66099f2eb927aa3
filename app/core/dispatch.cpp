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
    {"boot", Runs::main, Callers::own},
    {"secret_present", Runs::main, Callers::own},
    {"secret_set", Runs::main, Callers::own},
    {"secret_clear", Runs::main, Callers::own},
    {"update_check", Runs::task, Callers::own},
    {"update_install", Runs::task, Callers::own},
    {"update_skip", Runs::main, Callers::own},
    {"open_url", Runs::main, Callers::own},
    {"open_in_vscode", Runs::main, Callers::own},
    {"file_line_count", Runs::main, Callers::own},
    {"open_file_in_editor", Runs::main, Callers::own},
    {"open_claude_app", Runs::main, Callers::own},
    {"open_agent_app", Runs::main, Callers::own},
    {"daily_due", Runs::main, Callers::own},
    {"daily_mark_shown", Runs::main, Callers::own},
    {"pomodoro_history_load", Runs::main, Callers::own},
    {"pomodoro_history_save", Runs::main, Callers::own},
    {"battery_status", Runs::main, Callers::own},
    {"set_paused", Runs::main, Callers::own},
    {"quit_app", Runs::main, Callers::own},
    {"log_line", Runs::main, Callers::own},
    // Settings
    {"save_settings", Runs::main, Callers::own},
    // Island shell
    {"reposition", Runs::main, Callers::island},
    {"drag_island", Runs::main, Callers::island},
    {"focus_window", Runs::main, Callers::island},
    {"set_collapsed", Runs::main, Callers::island},
    {"set_island_rect", Runs::main, Callers::island},
    {"set_island_window", Runs::main, Callers::island},
    {"island_drawn", Runs::main, Callers::island},
    {"set_glass_under", Runs::main, Callers::island},
    {"shortcuts_status", Runs::main, Callers::own},
    {"shortcuts_suspend", Runs::main, Callers::settings},
    {"list_monitors", Runs::main, Callers::own},
    {"open_settings_window", Runs::main, Callers::island},
    {"settings_show", Runs::main, Callers::settings},
    {"settings_painted", Runs::main, Callers::settings},
    {"settings_hide", Runs::main, Callers::island},
    {"settings_back", Runs::main, Callers::island_settings},
    {"settings_glass", Runs::main, Callers::settings},
    {"fullscreen_now", Runs::main, Callers::island},
    {"pomodoro_tray", Runs::main, Callers::island},
    {"suspend_tray", Runs::main, Callers::island},
    {"lock_status", Runs::main, Callers::own},
    {"lock_mode", Runs::main, Callers::island},
    {"lock_verify", Runs::task, Callers::own},
    {"lock_set", Runs::task, Callers::own},
    {"lock_clear", Runs::task, Callers::own},
    {"lock_forgot", Runs::task, Callers::own},
    {"lock_unlock_store", Runs::task, Callers::own},
    {"lock_reset", Runs::task, Callers::own},
    {"ingest_file", Runs::task, Callers::island},
    {"ingest_bytes", Runs::main, Callers::island},
    {"app_icon", Runs::task, Callers::own},
    // Coding-agent bridge
    {"recap_observe", Runs::main, Callers::own},
    {"codex_plan_usage", Runs::task, Callers::own},
    {"hooks_status", Runs::main, Callers::own},
    {"hooks_preview", Runs::main, Callers::own},
    {"hooks_apply", Runs::main, Callers::own},
    {"approval_decision", Runs::main, Callers::island},
    {"approval_ack", Runs::main, Callers::island},
    {"approval_decline", Runs::main, Callers::island},
    {"hook_backlog", Runs::main, Callers::own},
    {"question_answer", Runs::main, Callers::island},
    {"plan_usage", Runs::main, Callers::own},
    {"recap_history", Runs::main, Callers::own},
    {"recap_prefs", Runs::main, Callers::own},
    {"recap_set_enabled", Runs::main, Callers::own},
    {"recap_set_hide_projects", Runs::main, Callers::own},
    {"recap_mark_shown", Runs::main, Callers::own},
    {"recap_clear", Runs::main, Callers::own},
    {"recap_save_png", Runs::main, Callers::own},
    {"recap_reveal_saved", Runs::main, Callers::own},
    {"recap_note_request", Runs::main, Callers::own},
    {"recap_decision", Runs::main, Callers::own},
    {"send_to_claude", Runs::task, Callers::own},
    {"reply_to_claude", Runs::task, Callers::own},
    {"send_to_agent", Runs::task, Callers::own},
    // Assistant chat
    {"chat_send", Runs::task, Callers::own},
    {"chat_can_search", Runs::main, Callers::own},
    {"chat_reset", Runs::main, Callers::own},
    {"chat_resume", Runs::main, Callers::own},
    {"chat_stop", Runs::main, Callers::own},
    {"chat_title", Runs::task, Callers::own},
    {"chats_load", Runs::main, Callers::own},
    {"chats_save", Runs::main, Callers::own},
    {"chat_models", Runs::task, Callers::own},
    {"local_connect", Runs::task, Callers::own},
    {"local_set_key", Runs::main, Callers::own},
    // Local AI and voice
    {"voice_listen", Runs::task, Callers::own},
    {"voice_understand", Runs::task, Callers::own},
    {"voice_stop", Runs::main, Callers::own},
    {"voice_tapped", Runs::main, Callers::own},
    {"speech_voices", Runs::main, Callers::island_settings},
    {"speech_say", Runs::main, Callers::island_settings},
    {"speech_stop", Runs::main, Callers::island_settings},
    {"ai_status", Runs::main, Callers::own},
    {"ai_download", Runs::main, Callers::own},
    {"ai_cancel", Runs::main, Callers::own},
    {"ai_quiet", Runs::main, Callers::own},
    {"ai_remove", Runs::task, Callers::own},
    {"ai_models", Runs::main, Callers::own},
    {"ai_download_model", Runs::main, Callers::own},
    {"ai_remove_model", Runs::task, Callers::own},
    // PC actions
    {"pc_places", Runs::main, Callers::own},
    {"pc_list", Runs::task, Callers::own},
    {"pc_find", Runs::task, Callers::own},
    {"pc_make_folder", Runs::task, Callers::own},
    {"pc_transfer", Runs::task, Callers::own},
    {"pc_rename", Runs::task, Callers::own},
    {"pc_trash", Runs::task, Callers::own},
    {"pc_undo", Runs::task, Callers::own},
    {"pc_downloaded", Runs::main, Callers::own},
    {"pc_apps", Runs::task, Callers::own},
    {"pc_open_app", Runs::task, Callers::own},
    {"pc_resolve", Runs::main, Callers::own},
    {"pc_place", Runs::main, Callers::own},
    {"pc_restore_place", Runs::main, Callers::own},
    {"pc_idle_ms", Runs::main, Callers::own},
    {"pc_open_path", Runs::task, Callers::own},
    {"pc_write_file", Runs::task, Callers::own},
    {"pc_open_web", Runs::task, Callers::own},
    {"pc_windows", Runs::main, Callers::own},
    {"pc_window", Runs::task, Callers::own},
    {"pc_mark_front", Runs::main, Callers::own},
    {"pc_type", Runs::task, Callers::own},
    {"pc_post_text", Runs::task, Callers::own},
    {"pc_paste_text", Runs::task, Callers::own},
    {"pc_ctrl", Runs::task, Callers::own},
    {"pc_uia_read", Runs::task, Callers::own},
    {"pc_uia_act", Runs::task, Callers::own},
    {"pc_uia_type", Runs::task, Callers::own},
    {"pc_clipboard", Runs::main, Callers::own},
    {"pc_read_page", Runs::task, Callers::own},
    {"pc_youtube", Runs::task, Callers::own},
    {"pc_volume", Runs::task, Callers::own},
    {"pc_screenshot", Runs::task, Callers::own},
    {"pc_watch_escape", Runs::main, Callers::own},
    {"pc_history_load", Runs::main, Callers::own},
    {"pc_history_save", Runs::main, Callers::own},
    {"pc_ask", Runs::task, Callers::own},
    {"pc_shot", Runs::task, Callers::own},
    {"pc_click", Runs::task, Callers::own},
    {"pc_scroll", Runs::task, Callers::own},
    {"pc_keys", Runs::task, Callers::own},
    {"pc_input_mark", Runs::main, Callers::own},
    {"pc_user_input", Runs::main, Callers::own},
    {"pc_hide_from_capture", Runs::main, Callers::own},
    {"pc_banner", Runs::task, Callers::own},
    // Mail
    {"mail_connect", Runs::task, Callers::own},
    {"mail_connect_outlook", Runs::task, Callers::own},
    {"mail_disconnect", Runs::main, Callers::own},
    {"mail_inbox", Runs::main, Callers::own},
    {"mail_folder", Runs::task, Callers::own},
    {"mail_open", Runs::task, Callers::own},
    {"mail_page", Runs::task, Callers::own},
    {"mail_mark_read", Runs::task, Callers::own},
    {"mail_mark_all_read", Runs::task, Callers::own},
    {"mail_send", Runs::task, Callers::own},
    // Messaging, notifications and media
    {"media_now", Runs::main, Callers::own},
    {"media_command", Runs::task, Callers::own},
    {"media_seek", Runs::task, Callers::own},
    {"media_volume", Runs::task, Callers::own},
    {"notify_known_apps", Runs::task, Callers::own},
    {"notify_open", Runs::main, Callers::own},
    {"media_open", Runs::main, Callers::own},
    {"wa_state", Runs::main, Callers::own},
    {"wa_action", Runs::main, Callers::own},
    {"wa_chats", Runs::main, Callers::own},
    {"wa_emoji", Runs::main, Callers::own},
    {"wa_ask", Runs::task, Callers::own},
    {"wa_send_bytes", Runs::task, Callers::own},
    {"wa_save", Runs::main, Callers::own},
    {"wa_suggest", Runs::task, Callers::own},
    {"wa_summary", Runs::task, Callers::own},
    {"spotify_connect", Runs::task, Callers::own},
    {"spotify_disconnect", Runs::main, Callers::own},
    {"spotify_play", Runs::task, Callers::own},
    // Calendar, finance and notes
    {"calendar_copy_script", Runs::main, Callers::own},
    {"calendar_connect", Runs::task, Callers::own},
    {"calendar_disconnect", Runs::main, Callers::own},
    {"calendar_events", Runs::task, Callers::own},
    {"calendar_create", Runs::task, Callers::own},
    {"calendar_update", Runs::task, Callers::own},
    {"calendar_delete", Runs::task, Callers::own},
    {"finance_connect", Runs::task, Callers::own},
    {"finance_disconnect", Runs::main, Callers::own},
    {"finance_snapshot", Runs::task, Callers::own},
    {"finance_sync", Runs::task, Callers::own},
    {"manual_fin_load", Runs::main, Callers::own},
    {"manual_fin_write", Runs::main, Callers::own},
    {"manual_fin_sync", Runs::task, Callers::own},
    {"notes_load", Runs::main, Callers::own},
    {"notes_save", Runs::main, Callers::own},
    {"notes_script", Runs::task, Callers::own},
    // Service integrations and news
    {"github_refresh", Runs::main, Callers::own},
    {"refresh_integration", Runs::task, Callers::own},
    {"open_n8n", Runs::main, Callers::own},
    {"news_feed", Runs::task, Callers::own},
    {"news_article", Runs::task, Callers::own},
    {"news_page", Runs::task, Callers::own},
    {"news_summarize", Runs::task, Callers::own},
    {"news_can_summarize", Runs::main, Callers::own},
    {"news_load", Runs::main, Callers::own},
    {"news_save", Runs::main, Callers::own},
    {"news_icon", Runs::task, Callers::own},
    // Liquid glass capture (no page calls seven of them)
    {"liquid_set_active", Runs::main, Callers::own},
    {"liquid_stream", Runs::task, Callers::own},
    {"liquid_settings_fallback", Runs::main, Callers::settings},
    {"liquid_grab", Runs::task, Callers::own},
    {"liquid_capture", Runs::task, Callers::own},
    {"liquid_capture_way", Runs::main, Callers::own},
    {"liquid_dup_probe", Runs::task, Callers::own},
    {"liquid_shot_probe", Runs::task, Callers::own},
    {"liquid_proto_open", Runs::task, Callers::own},
    {"liquid_proto_close", Runs::task, Callers::own},
    {"liquid_proto_compact", Runs::task, Callers::own},
    // Desktop companion
    {"desktop_tovel_info", Runs::main, Callers::own},
    {"desktop_tovel_pick_up", Runs::task, Callers::own},
    {"desktop_tovel_carry", Runs::task, Callers::own},
    {"desktop_tovel_carry_end", Runs::task, Callers::own},
    {"desktop_tovel_drag_move", Runs::task, Callers::own},
    {"desktop_tovel_drag_end", Runs::task, Callers::own},
    {"desktop_tovel_drag_begin", Runs::task, Callers::own},
    {"desktop_tovel_fly_out", Runs::task, Callers::own},
    {"desktop_tovel_fly_home", Runs::task, Callers::own},
    {"desktop_tovel_set_asleep", Runs::main, Callers::own},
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

std::string wrong_type(const Invocation& inv, std::string_view key, const Json& v,
                       std::string_view expected) {
    return invalid_arg_error(
        inv.command, key,
        "invalid type: " + describe_arg(v) + ", expected " + std::string(expected));
}

}  // namespace

Dispatcher::Dispatcher(std::vector<CommandSpec> rows, Runtime& runtime) : runtime_(runtime) {
    for (auto& row : rows) {
        for (const auto& e : kCatalog) {
            if (e.name == row.name) {
                row.callers = e.callers;
                break;
            }
        }
    }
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
    if (!may_call(spec->callers, inv.window_label)) {
        respond(std::unexpected(caller_refused_error(spec->name, inv.window_label)));
        return true;
    }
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
