#include "feeds/integrations.h"

#include <array>
#include <limits>
#include <utility>

#include "core/events.h"
#include "core/host.h"
#include "core/text.h"

namespace tovel::feeds {

using core::Json;

namespace {

constexpr std::string_view kIntegrationEvent = "integration";
constexpr std::size_t kPreviewMembers = 4;
constexpr std::size_t kPreviewChars = 50;

std::string pick(std::string_view english, std::string_view portuguese) {
    return std::string(core::english_ui() ? english : portuguese);
}

const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json& value, std::string_view key) {
    const Json* m = member(value, key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

Json string_or_null(const Json& value, std::string_view key) {
    auto s = string_member(value, key);
    return s ? Json(std::move(*s)) : Json(nullptr);
}

std::string string_or(const Json& value, std::string_view key, std::string_view fallback) {
    auto s = string_member(value, key);
    return s ? std::move(*s) : std::string(fallback);
}

// A whole number as written (7, not 7.0) that fits a signed 64-bit integer.
std::optional<std::int64_t> whole_number(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

const Json& list_member(const Json& body, std::string_view key) {
    static const Json kEmpty = Json::array();
    const Json* m = member(body, key);
    return m && m->is_array() ? *m : kEmpty;
}

// The first `count` characters of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(text.substr(0, i));
}

std::string preview_value(const Json& value) {
    if (value.is_string()) return first_chars(value.get_ref<const std::string&>(), kPreviewChars);
    if (value.is_array()) {
        // Piece by piece: GCC 12 warns falsely about a chained sum here at -O3.
        std::string count = "[";
        count += std::to_string(value.size());
        count += ']';
        return count;
    }
    if (value.is_object()) return "{…}";
    return core::json_text(value);
}

std::optional<std::string> success_summary(const Json& result) {
    auto last = string_member(result, "lastNodeExecuted");
    if (!last) return std::nullopt;
    const Json* run_data = member(result, "runData");
    const Json* runs = run_data ? member(*run_data, *last) : nullptr;
    if (!runs || !runs->is_array() || runs->empty()) return std::nullopt;
    const Json* data = member((*runs)[0], "data");
    const Json* main = data ? member(*data, "main") : nullptr;
    if (!main || !main->is_array() || main->empty() || !(*main)[0].is_array()) return std::nullopt;
    const Json& items = (*main)[0];
    std::string line = "→ " + *last + " · ";
    if (items.size() == 1)
        line += "1 item";
    else
        line += std::to_string(items.size()) + pick(" items", " itens");
    std::string preview;
    if (!items.empty()) {
        const Json* json = member(items[0], "json");
        if (json && json->is_object()) {
            std::size_t shown = 0;
            for (auto it = json->begin(); it != json->end() && shown < kPreviewMembers;
                 ++it, ++shown) {
                if (!preview.empty()) preview += '\n';
                preview += it.key() + ": " + preview_value(it.value());
            }
        }
    }
    return preview.empty() ? line : line + "\n" + preview;
}

std::optional<std::string> failure_summary(const Json& result) {
    if (!result.is_object()) return std::nullopt;
    if (const Json* error = member(result, "error")) {
        std::string message = string_or(*error, "message", "");
        const Json* node = member(*error, "node");
        if (node) {
            auto name = string_member(*node, "name");
            if (name && !name->empty()) return *name + "\n" + message;
        }
        return message;
    }
    const Json* run_data = member(result, "runData");
    if (!run_data || !run_data->is_object()) return std::nullopt;
    for (auto it = run_data->begin(); it != run_data->end(); ++it) {
        const Json& runs = it.value();
        if (!runs.is_array() || runs.empty()) continue;
        const Json* error = member(runs[0], "error");
        if (!error || !error->is_object()) continue;
        if (auto message = string_member(*error, "message")) return it.key() + "\n" + *message;
    }
    return std::nullopt;
}

}  // namespace

Json entry_json(const IntegrationEntry& entry) {
    Json out = Json::object();
    out["id"] = entry.id;
    out["data"] = entry.data.is_object() ? entry.data : Json::object();
    out["error"] = entry.error ? Json(*entry.error) : Json(nullptr);
    if (entry.event) {
        Json event = Json::object();
        event["success"] = entry.event->success;
        event["label"] = entry.event->label;
        event["detail"] = entry.event->detail ? Json(*entry.event->detail) : Json(nullptr);
        out["event"] = std::move(event);
    } else {
        out["event"] = nullptr;
    }
    return out;
}

void emit_integration(core::Host& host, IntegrationEntry entry) {
    (void)host.emit_to(core::kIslandLabel, kIntegrationEvent, entry_json(entry));
}

std::string status_error_text(int status, std::string_view forbidden_text) {
    if (status == 401) return pick("Invalid API key (401)", "Chave da API inválida (401)");
    if (status == 403) return std::string(forbidden_text);
    return pick("API error ", "Erro da API ") + std::to_string(status);
}

std::string key_lacks_access() { return pick("Key lacks access", "A chave não tem acesso"); }
std::string integration_lacks_access() {
    return pick("Integration lacks access", "A integração não tem acesso");
}
std::string token_lacks_access() { return pick("Token lacks access", "O token não tem acesso"); }
std::string secret_key_hint() {
    return pick("Use a secret key (sk_live_… not pk_live_…)",
                "Use uma chave secreta (sk_live_…, não pk_live_…)");
}

bool LastSeen::changed_since_last(std::string_view key, std::string_view value) {
    std::lock_guard lock(m_);
    auto it = seen_.find(key);
    if (it == seen_.end()) {
        seen_.emplace(std::string(key), std::string(value));
        return false;
    }
    const bool changed = it->second != value;
    it->second = std::string(value);
    return changed;
}

void LastSeen::record_if_absent(std::string_view key, std::string_view value) {
    std::lock_guard lock(m_);
    if (seen_.find(key) == seen_.end()) seen_.emplace(std::string(key), std::string(value));
}

LastSeen& last_seen() {
    static LastSeen table;
    return table;
}

std::uint64_t ms_since_1970(std::chrono::system_clock::time_point at) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t now_ms() { return ms_since_1970(std::chrono::system_clock::now()); }

// ---- parsers

std::optional<Json> parse_booking(const Json& booking) {
    if (!booking.is_object()) return std::nullopt;
    const Json* start = member(booking, "start");
    if (!start) start = member(booking, "startTime");
    if (!start || !start->is_string()) return std::nullopt;
    Json out = Json::object();
    const Json* id = member(booking, "id");
    out["id"] = id ? core::json_text(*id) : std::string();
    out["title"] = string_or(booking, "title", pick("Meeting", "Reunião"));
    out["start"] = *start;
    out["status"] = string_or(booking, "status", "accepted");
    Json name = nullptr, email = nullptr;
    const Json& attendees = list_member(booking, "attendees");
    if (!attendees.empty() && attendees[0].is_object()) {
        name = string_or_null(attendees[0], "name");
        email = string_or_null(attendees[0], "email");
    }
    out["attendeeName"] = std::move(name);
    out["attendeeEmail"] = std::move(email);
    std::optional<std::string> notes;
    const Json* responses = member(booking, "responses");
    const Json* note = responses ? member(*responses, "notes") : nullptr;
    if (auto value = note ? string_member(*note, "value") : std::nullopt)
        notes = std::move(value);
    else
        notes = string_member(booking, "description");
    out["attendeeNotes"] = notes && !notes->empty() ? Json(*notes) : Json(nullptr);
    return out;
}

std::optional<Json> parse_notion_page(const Json& result) {
    if (!result.is_object()) return std::nullopt;
    auto id = string_member(result, "id");
    auto edited = string_member(result, "last_edited_time");
    if (!id || !edited) return std::nullopt;
    auto first_text = [](const Json* title) -> std::optional<std::string> {
        if (!title || !title->is_array() || title->empty()) return std::nullopt;
        auto text = string_member((*title)[0], "plain_text");
        if (!text || text->empty()) return std::nullopt;
        return text;
    };
    std::optional<std::string> title;
    if (string_member(result, "object") == "database") {
        title = first_text(member(result, "title"));
    } else if (const Json* properties = member(result, "properties");
               properties && properties->is_object()) {
        for (const Json& property : *properties) {
            if (string_member(property, "type") != "title") continue;
            if ((title = first_text(member(property, "title")))) break;
        }
    }
    Json out = Json::object();
    out["id"] = *id;
    out["title"] = title ? *title : pick("Untitled", "Sem título");
    const Json* icon = member(result, "icon");
    Json emoji = nullptr;
    if (icon && string_member(*icon, "type") == "emoji") emoji = string_or_null(*icon, "emoji");
    out["emoji"] = std::move(emoji);
    out["lastEditedAt"] = *edited;
    out["url"] = string_or(result, "url", kNotionRoot);
    return out;
}

std::optional<Json> parse_resend_email(const Json& email) {
    if (!email.is_object()) return std::nullopt;
    auto id = string_member(email, "id");
    if (!id) return std::nullopt;
    Json out = Json::object();
    out["id"] = *id;
    const Json* to = member(email, "to");
    if (to && to->is_array())
        out["to"] = *to;
    else if (to && to->is_string())
        out["to"] = Json::array({*to});
    else
        out["to"] = Json::array();
    out["subject"] = string_or(email, "subject", "");
    out["createdAt"] = string_or(email, "created_at", "");
    out["lastEvent"] = string_or(email, "last_event", "");
    return out;
}

std::optional<Json> parse_deployment(const Json& deployment) {
    if (!deployment.is_object()) return std::nullopt;
    auto uid = string_member(deployment, "uid");
    auto name = string_member(deployment, "name");
    auto state = string_member(deployment, "state");
    if (!uid || !name || !state) return std::nullopt;
    if (*state != "READY" && *state != "ERROR" && *state != "CANCELED") return std::nullopt;
    Json out = Json::object();
    out["id"] = *uid;
    out["projectName"] = *name;
    out["url"] = string_or(deployment, "url", "");
    out["state"] = *state;
    const Json* created = member(deployment, "createdAt");
    out["createdAt"] = created && created->is_number() ? created->get<double>() : 0.0;
    const Json* meta = member(deployment, "meta");
    auto first_string = [meta](std::initializer_list<std::string_view> keys) -> Json {
        if (!meta || !meta->is_object()) return nullptr;
        for (std::string_view key : keys)
            if (auto s = string_member(*meta, key)) return *s;
        return nullptr;
    };
    out["commitMessage"] =
        first_string({"githubCommitMessage", "gitlabCommitMessage", "bitbucketCommitMessage"});
    out["branch"] = first_string({"githubCommitRef", "gitlabCommitRef", "bitbucketBranch"});
    return out;
}

std::optional<Json> parse_payment(const Json& charge) {
    if (!charge.is_object()) return std::nullopt;
    auto id = string_member(charge, "id");
    auto amount = whole_number(member(charge, "amount"));
    auto currency = string_member(charge, "currency");
    if (!id || !amount || !currency) return std::nullopt;
    Json out = Json::object();
    out["id"] = *id;
    out["amount"] = *amount;
    out["currency"] = *currency;
    Json description = string_or_null(charge, "description");
    if (description.is_null())
        if (const Json* billing = member(charge, "billing_details"))
            description = string_or_null(*billing, "name");
    out["description"] = std::move(description);
    std::int64_t created_ms = 0;
    if (auto created = whole_number(member(charge, "created")))
        if (__builtin_mul_overflow(*created, std::int64_t{1000}, &created_ms)) created_ms = 0;
    out["createdAt"] = created_ms;
    out["status"] = string_or(charge, "status", "succeeded");
    return out;
}

// ---- whole answers

Json calcom_data(const Json& body) {
    Json bookings = Json::array();
    for (const Json& b : list_member(body, "data"))
        if (auto record = parse_booking(b)) bookings.push_back(std::move(*record));
    return Json{{"bookings", std::move(bookings)}};
}

Json notion_data(const Json& body) {
    Json pages = Json::array();
    for (const Json& r : list_member(body, "results"))
        if (auto record = parse_notion_page(r)) pages.push_back(std::move(*record));
    return Json{{"pages", std::move(pages)}};
}

Json resend_data(const Json& body) {
    Json emails = Json::array();
    const Json& list = list_member(body, "data");
    for (std::size_t i = 0; i < list.size() && i < 5; ++i)
        if (auto record = parse_resend_email(list[i])) emails.push_back(std::move(*record));
    const Json* total = member(body, "total");
    if (body.is_object() && !body.contains("total")) total = member(body, "count");
    Json out = Json::object();
    out["emails"] = std::move(emails);
    auto n = whole_number(total);
    out["total"] = n ? Json(*n) : Json(nullptr);
    return out;
}

Json vercel_data(const Json& body) {
    Json deployments = Json::array();
    for (const Json& d : list_member(body, "deployments"))
        if (auto record = parse_deployment(d)) deployments.push_back(std::move(*record));
    return Json{{"deployments", std::move(deployments)}};
}

StripeBalance stripe_balance(const Json& body) {
    std::vector<const Json*> entries;
    for (std::string_view key : {"available", "pending"})
        for (const Json& e : list_member(body, key)) entries.push_back(&e);
    StripeBalance out;
    std::optional<std::string> first;
    if (!entries.empty()) first = string_member(*entries[0], "currency");
    out.currency = first ? *first : "eur";
    for (const Json* e : entries) {
        if (string_member(*e, "currency") != out.currency) continue;
        auto amount = whole_number(member(*e, "amount"));
        std::int64_t sum = 0;
        if (amount && !__builtin_add_overflow(out.balance, *amount, &sum)) out.balance = sum;
    }
    return out;
}

std::string stripe_amount_label(std::int64_t amount) {
    const bool negative = amount < 0;
    const std::uint64_t magnitude =
        negative ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(amount)
                 : static_cast<std::uint64_t>(amount);
    const std::uint64_t cents = magnitude % 100;
    std::string out = negative ? "-" : "";
    out += std::to_string(magnitude / 100);
    out += core::english_ui() ? '.' : ',';
    if (cents < 10) out += '0';
    out += std::to_string(cents);
    return out;
}

std::optional<std::string> n8n_run_summary(const Json& execution, bool success) {
    const Json* data = member(execution, "data");
    if (!data || !data->is_object()) return std::nullopt;
    const Json* result = member(*data, "resultData");
    if (!result) return std::nullopt;
    return success ? success_summary(*result) : failure_summary(*result);
}

bool n8n_finished(std::string_view status) {
    static constexpr std::array<std::string_view, 5> kFinal = {"success", "error", "crashed",
                                                               "canceled", "failed"};
    for (std::string_view s : kFinal)
        if (s == status) return true;
    return false;
}

}  // namespace tovel::feeds
