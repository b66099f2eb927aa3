#include "organizer/manual_finance.h"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <exception>
#include <utility>

#include "core/dispatch.h"
#include "core/exceptions.h"
#include "core/host.h"
#include "core/log.h"
#include "core/store.h"
#include "organizer/bridge.h"
#include "platform/files.h"

namespace tovel::organizer {
namespace {

using core::Json;

std::string kind_of(const Json& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return "a boolean";
    if (v.is_number()) return "a number";
    if (v.is_string()) return "a string";
    if (v.is_array()) return "a list";
    return "a map";
}

std::string place(const std::string& at, std::string_view key) {
    return at.empty() ? std::string(key) : at + "." + std::string(key);
}

// The value of one field, from an object by key or from an array by place;
// nothing when absent.
const Json* field(const Json& record, std::string_view key, std::size_t index) {
    if (record.is_array()) return index < record.size() ? &record[index] : nullptr;
    auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
}

std::string wrong(const std::string& at, std::string_view key, std::string_view expected,
                  const Json& got) {
    return "invalid type at " + place(at, key) + ": expected " + std::string(expected) + ", got " +
           kind_of(got);
}

std::uint64_t now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

std::expected<FinOp, std::string> read_fin_op(const Json& value, const std::string& at) {
    if (!value.is_object() && !value.is_array())
        return std::unexpected("expected a map" + (at.empty() ? "" : " at " + at) + ", got " +
                               kind_of(value));
    FinOp op;
    const char* keys[] = {"sheet", "op", "row"};
    for (std::size_t i = 0; i < 3; ++i) {
        const Json* v = field(value, keys[i], i);
        if (!v)
            return std::unexpected("missing field `" + std::string(keys[i]) + "`" +
                                   (at.empty() ? "" : " at " + at));
        if (i == 2) {
            op.row = *v;
        } else if (!v->is_string()) {
            return std::unexpected(wrong(at, keys[i], "a string", *v));
        } else {
            (i == 0 ? op.sheet : op.op) = v->get<std::string>();
        }
    }
    return op;
}

std::expected<ManualStore, std::string> read_manual_store(const Json& value) {
    if (!value.is_object() && !value.is_array())
        return std::unexpected("expected a map, got " + kind_of(value));
    ManualStore store;
    if (const Json* url = field(value, "url", 0)) {
        if (!url->is_string()) return std::unexpected(wrong("", "url", "a string", *url));
        store.url = url->get<std::string>();
    }
    if (const Json* sheets = field(value, "sheets", 1)) {
        if (!sheets->is_object()) return std::unexpected(wrong("", "sheets", "a map", *sheets));
        store.sheets = *sheets;
    }
    if (const Json* pending = field(value, "pending", 2)) {
        if (!pending->is_array()) return std::unexpected(wrong("", "pending", "a list", *pending));
        for (std::size_t i = 0; i < pending->size(); ++i) {
            auto op = read_fin_op((*pending)[i], "pending[" + std::to_string(i) + "]");
            if (!op) return std::unexpected(op.error());
            store.pending.push_back(std::move(*op));
        }
    }
    if (const Json* at = field(value, "syncedAt", 3)) {
        if (at->is_number_unsigned())
            store.syncedAt = at->get<std::uint64_t>();
        else if (at->is_number_integer() && at->get<std::int64_t>() >= 0)
            store.syncedAt = static_cast<std::uint64_t>(at->get<std::int64_t>());
        else
            return std::unexpected(wrong("", "syncedAt", "an unsigned integer", *at));
    }
    return store;
}

Json write_fin_op(const FinOp& op) {
    Json out = Json::object();
    out["sheet"] = op.sheet;
    out["op"] = op.op;
    out["row"] = op.row;
    return out;
}

Json write_manual_store(const ManualStore& store) { return write_manual_store(ManualStore(store)); }

Json write_manual_store(ManualStore&& store) {
    Json out = Json::object();
    out["url"] = std::move(store.url);
    out["sheets"] = std::move(store.sheets);
    Json pending = Json::array();
    for (auto& op : store.pending) pending.push_back(write_fin_op(op));
    out["pending"] = std::move(pending);
    out["syncedAt"] = store.syncedAt;
    return out;
}

std::string manual_store_text(const ManualStore& store) {
    // Piece by piece: the sheets, most of the bytes, are not copied first.
    std::string out = "{\"url\":";
    core::append_json_text(out, Json(store.url));
    out += ",\"sheets\":";
    core::append_json_text(out, store.sheets);
    out += ",\"pending\":[";
    for (std::size_t i = 0; i < store.pending.size(); ++i) {
        if (i) out += ',';
        core::append_json_text(out, write_fin_op(store.pending[i]));
    }
    out += "],\"syncedAt\":" + std::to_string(store.syncedAt) + "}";
    return out;
}

void apply_fin_op(Json& sheets, const FinOp& op) {
    if (!op.row.is_object()) return;
    auto id = op.row.find("id");
    if (id == op.row.end() || !id->is_string()) return;
    if (!sheets.is_object()) sheets = Json::object();
    auto tab = sheets.find(op.sheet);
    if (tab == sheets.end()) tab = sheets.emplace(op.sheet, Json::array()).first;
    if (!tab->is_array()) return;
    auto& rows = *tab;
    auto found = rows.end();
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        if (!it->is_object()) continue;
        auto other = it->find("id");
        if (other != it->end() && other->is_string() && *other == *id) {
            found = it;
            break;
        }
    }
    if (op.op == "upsert") {
        if (found != rows.end())
            *found = op.row;
        else
            rows.push_back(op.row);
    } else if (op.op == "delete") {
        if (found != rows.end()) rows.erase(found);
    }
}

std::string script_feature_error(std::string error) {
    if (error == "api: badAction") return "oldScript";
    if (error.find(kScopePrefix) != std::string::npos) return "noAccess";
    return error;
}

ManualFinance::ManualFinance(std::filesystem::path file) : file_(std::move(file)) {}

ManualStore& ManualFinance::get() {
    if (store_) return *store_;
    store_.emplace();
    core::remove_stale_temporaries(file_);
    std::error_code ec;
    auto bytes = platform::files::read_all(file_, ec);
    if (!bytes) return *store_;
    auto parsed = core::parse_json(*bytes);
    auto read = parsed ? read_manual_store(*parsed)
                       : std::expected<ManualStore, std::string>(std::unexpect, parsed.error());
    if (read) {
        *store_ = std::move(*read);
        return *store_;
    }
    auto kept = core::set_aside_corrupt_file(file_);
    core::write_log(file_.string() + " could not be read (" + read.error() + "); kept as " +
                    (kept ? kept->string() : std::string("nothing (could not move it)")));
    return *store_;
}

void ManualFinance::save(const ManualStore& store) {
    if (core::write_atomic(file_, manual_store_text(store)))
        core::write_log("manual finance: could not save the local copy");
}

ManualStore ManualFinance::load() {
    std::lock_guard guard(mutex_);
    return get();
}

ManualStore ManualFinance::write(const std::vector<FinOp>& ops) {
    std::lock_guard guard(mutex_);
    auto& store = get();
    for (const auto& op : ops) {
        if (op.op != "upsert" && op.op != "delete") continue;
        apply_fin_op(store.sheets, op);
        store.pending.push_back(op);
    }
    save(store);
    return store;
}

std::vector<FinOp> ManualFinance::pending() {
    std::lock_guard guard(mutex_);
    return get().pending;
}

ManualStore ManualFinance::confirm(const Json& data, std::size_t sent, std::uint64_t now) {
    std::lock_guard guard(mutex_);
    auto& store = get();
    if (data.is_object()) {
        if (auto url = data.find("url"); url != data.end() && url->is_string())
            store.url = url->get<std::string>();
        if (auto sheets = data.find("sheets"); sheets != data.end() && sheets->is_object())
            store.sheets = *sheets;
    }
    // Writes only append, so the first `sent` are exactly the ones the call carried.
    const auto trimmed = std::min(sent, store.pending.size());
    store.pending.erase(store.pending.begin(), store.pending.begin() + static_cast<long>(trimmed));
    for (const auto& op : store.pending) apply_fin_op(store.sheets, op);
    store.syncedAt = now;
    save(store);
    return store;
}

asio::awaitable<std::expected<ManualStore, std::string>> sync_manual_finance(
    std::shared_ptr<ManualFinanceServices> services) {
    auto turn = co_await services->state->sync_lock().lock();
    const auto queued = services->state->pending();
    Json fields = Json::object();
    std::string action = "fin_read";
    if (!queued.empty()) {
        action = "fin_write";
        Json ops = Json::array();
        for (const auto& op : queued) ops.push_back(write_fin_op(op));
        fields["ops"] = std::move(ops);
    }
    auto reply =
        co_await bridge_request(*services->http, *services->secrets, action, std::move(fields));
    if (!reply) co_return std::unexpected(script_feature_error(std::move(reply.error())));
    auto store = services->state->confirm(*reply, queued.size(), now_ms());
    if (!queued.empty())
        core::write_log("manual finance: " + std::to_string(queued.size()) + " change(s) sent");
    (void)services->host.emit("manual-fin", write_manual_store(store));
    co_return store;
}

std::vector<core::CommandSpec> manual_finance_command_rows(
    std::shared_ptr<ManualFinanceServices> services) {
    using core::Runs;
    std::vector<core::CommandSpec> rows;
    rows.push_back({"manual_fin_load", Runs::main,
                    [services](const core::Invocation&, core::Responder respond) {
                        respond(write_manual_store(services->state->load()));
                    }});
    rows.push_back(
        {"manual_fin_write", Runs::main,
         [services](const core::Invocation& inv, core::Responder respond) {
             auto raw = core::arg<Json>(inv, "ops");
             if (!raw) return respond(std::unexpected(raw.error()));
             if (!raw->is_array())
                 return respond(std::unexpected(core::invalid_arg_error(
                     inv.command, "ops", "invalid type: expected a list, got " + kind_of(*raw))));
             std::vector<FinOp> ops;
             for (std::size_t i = 0; i < raw->size(); ++i) {
                 auto op = read_fin_op((*raw)[i], "[" + std::to_string(i) + "]");
                 if (!op)
                     return respond(
                         std::unexpected(core::invalid_arg_error(inv.command, "ops", op.error())));
                 ops.push_back(std::move(*op));
             }
             auto store = services->state->write(ops);
             // Its result and errors are the event's business, or no one's.
             asio::co_spawn(asio::make_strand(services->io), sync_manual_finance(services),
                            [](std::exception_ptr, std::expected<ManualStore, std::string>) {});
             respond(write_manual_store(std::move(store)));
         }});
    rows.push_back(
        {"manual_fin_sync", Runs::task,
         [services](const core::Invocation& inv, core::Responder respond) {
             asio::co_spawn(
                 asio::make_strand(services->io), sync_manual_finance(services),
                 [command = inv.command, respond = std::move(respond)](
                     std::exception_ptr error, std::expected<ManualStore, std::string> result) {
                     if (error) {
                         const std::string why = core::exception_text(error);
                         core::write_log("command " + command + " failed: " + why);
                         return respond(std::unexpected("api: " + why));
                     }
                     if (!result) return respond(std::unexpected(std::move(result.error())));
                     respond(write_manual_store(std::move(*result)));
                 });
         }});
    return rows;
}

}  // namespace tovel::organizer
