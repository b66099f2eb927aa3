#include "organizer/calendar.h"

#include <asio/co_spawn.hpp>
#include <cmath>
#include <exception>
#include <utility>

#include "core/dispatch.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/secrets.h"
#include "organizer/bridge.h"
#include "organizer/bridge_script.h"
#include "platform/clipboard.h"
#include "settings/store.h"

namespace tovel::organizer {
namespace {

using core::Json;

std::string_view trim_blanks(std::string_view s) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::string kind_of(const Json& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return "a boolean";
    if (v.is_number()) return "a number";
    if (v.is_string()) return "a string";
    if (v.is_array()) return "a list";
    return "a map";
}

// One object of the answer, read key by key; the first fault is kept.
class Fields {
  public:
    Fields(const Json& value, std::string at) : value_(value), at_(std::move(at)) {
        if (!value.is_object()) fault_ = "expected a map" + where() + ", got " + kind_of(value);
    }
    void text(std::string_view key, std::string& out, bool required = false) {
        if (auto v = find(key, required)) {
            if (v->is_string())
                out = v->get<std::string>();
            else
                wrong(key, "a string", *v);
        }
    }
    void optional_text(std::string_view key, std::optional<std::string>& out) {
        if (fault_) return;
        auto it = value_.find(key);
        if (it == value_.end() || it->is_null()) return;
        if (it->is_string())
            out = it->get<std::string>();
        else
            wrong(key, "a string", *it);
    }
    void flag(std::string_view key, bool& out) {
        if (auto v = find(key, false)) {
            if (v->is_boolean())
                out = v->get<bool>();
            else
                wrong(key, "a boolean", *v);
        }
    }
    void time(std::string_view key, double& out, bool required = true) {
        if (auto v = find(key, required)) {
            if (v->is_number())
                out = v->get<double>();
            else
                wrong(key, "a number", *v);
        }
    }
    const Json* list(std::string_view key) {
        auto v = find(key, false);
        if (v && !v->is_array()) {
            wrong(key, "a list", *v);
            return nullptr;
        }
        return v;
    }
    std::optional<std::string>& fault() { return fault_; }
    std::string place(std::string_view key) const {
        return at_.empty() ? std::string(key) : at_ + "." + std::string(key);
    }

  private:
    std::string where() const { return at_.empty() ? "" : " at " + at_; }
    const Json* find(std::string_view key, bool required) {
        if (fault_) return nullptr;
        auto it = value_.find(key);
        if (it == value_.end()) {
            if (required) fault_ = "missing field `" + std::string(key) + "`" + where();
            return nullptr;
        }
        return &*it;
    }
    void wrong(std::string_view key, std::string_view expected, const Json& got) {
        fault_ = "invalid type at " + place(key) + ": expected " + std::string(expected) +
                 ", got " + kind_of(got);
    }
    const Json& value_;
    std::string at_;
    std::optional<std::string> fault_;
};

Json time_json(double t) { return std::isfinite(t) ? Json(t) : Json(); }

Json day_json(const std::optional<std::string>& day) { return day ? Json(*day) : Json(); }

constexpr std::string_view kUrlEntry = "calendar-url";

// The task's frame keeps its own share of the services.
template <class T, class Make>
void spawn_answer(asio::io_context::executor_type io, std::string command,
                  std::shared_ptr<const CalendarServices> keep, asio::awaitable<T> task,
                  core::Responder respond, Make make_reply) {
    asio::co_spawn(
        io, std::move(task),
        [command = std::move(command), keep = std::move(keep), respond = std::move(respond),
         make_reply = std::move(make_reply)](std::exception_ptr error, T result) {
            if (error) {
                const std::string why = core::exception_text(error);
                core::write_log("calendar: " + command + " failed: " + why);
                return respond(std::unexpected("api: " + why));
            }
            respond(make_reply(std::move(result)));
        });
}

using Answer = std::expected<Json, std::string>;

asio::awaitable<Answer> connect_task(std::shared_ptr<const CalendarServices> s, std::string url) {
    auto fail = [](std::string error) -> Answer {
        core::write_log("calendar: connect failed (" + error + ")");
        return std::unexpected(std::move(error));
    };
    auto address = check_bridge_url(url);
    if (!address) co_return fail(address.error());
    auto key = bridge_key(*s->secrets);
    if (!key) co_return fail(key.error());
    auto hello = co_await bridge_post(*s->http, *address, *key, "hello", Json::object());
    if (!hello) co_return fail(hello.error());
    std::string account = "Google";
    if (hello->is_object()) {
        auto email = hello->find("email");
        if (email != hello->end() && email->is_string() && !email->get<std::string>().empty())
            account = email->get<std::string>();
    }
    if (auto written = s->secrets->write_secret(kUrlEntry, *address); !written)
        co_return fail(written.error());
    save_calendar_account(*s, account);
    core::write_log("calendar: connected");
    co_return Json(account);
}

asio::awaitable<Answer> events_task(std::shared_ptr<const CalendarServices> s, double from,
                                    double to) {
    Json fields = Json::object();
    fields["from"] = time_json(from);
    fields["to"] = time_json(to);
    auto data = co_await bridge_request(*s->http, *s->secrets, "events", std::move(fields),
                                        BridgeData::strict);
    if (!data) co_return std::unexpected(std::move(data.error()));
    auto agenda = read_agenda(*data);
    if (!agenda) co_return std::unexpected("api: " + agenda.error());
    if (!agenda->email.empty() && s->settings->read([](const settings::Settings& st) {
            return st.calendarAccount;
        }) != agenda->email)
        save_calendar_account(*s, agenda->email);
    co_return write_agenda(*agenda);
}

asio::awaitable<Answer> edit_task(std::shared_ptr<const CalendarServices> s, std::string action,
                                  Json fields) {
    auto data = co_await bridge_request(*s->http, *s->secrets, action, std::move(fields),
                                        BridgeData::strict);
    if (!data) co_return std::unexpected(std::move(data.error()));
    if (action == "delete") co_return Json();
    auto event = read_event(*data);
    if (!event) co_return std::unexpected("api: " + event.error());
    co_return write_event(*event);
}

core::Reply pass(Answer a) { return a; }

}  // namespace

std::expected<CalendarEvent, std::string> read_event(const Json& value, const std::string& at) {
    CalendarEvent e;
    Fields f(value, at);
    f.text("calendarId", e.calendarId, true);
    f.text("id", e.id, true);
    f.text("title", e.title);
    f.text("location", e.location);
    f.text("description", e.description);
    f.flag("allDay", e.allDay);
    f.flag("recurring", e.recurring);
    f.text("color", e.color);
    f.optional_text("colorId", e.colorId);
    f.time("start", e.start);
    f.time("end", e.end);
    f.optional_text("startDay", e.startDay);
    f.optional_text("endDay", e.endDay);
    if (f.fault()) return std::unexpected(*f.fault());
    return e;
}

std::expected<Agenda, std::string> read_agenda(const Json& value) {
    Agenda a;
    Fields f(value, "");
    f.text("email", a.email);
    f.text("defaultCalendar", a.defaultCalendar);
    if (const Json* list = f.list("calendars")) {
        for (std::size_t i = 0; i < list->size(); ++i) {
            CalendarInfo c;
            Fields g((*list)[i], "calendars[" + std::to_string(i) + "]");
            g.text("id", c.id, true);
            g.text("name", c.name);
            g.text("color", c.color);
            g.flag("writable", c.writable);
            if (g.fault()) return std::unexpected(*g.fault());
            a.calendars.push_back(std::move(c));
        }
    }
    if (const Json* list = f.list("events")) {
        for (std::size_t i = 0; i < list->size(); ++i) {
            auto e = read_event((*list)[i], "events[" + std::to_string(i) + "]");
            if (!e) return std::unexpected(e.error());
            a.events.push_back(std::move(*e));
        }
    }
    if (f.fault()) return std::unexpected(*f.fault());
    return a;
}

Json write_event(const CalendarEvent& e) {
    Json j = Json::object();
    j["calendarId"] = e.calendarId;
    j["id"] = e.id;
    j["title"] = e.title;
    j["location"] = e.location;
    j["description"] = e.description;
    j["allDay"] = e.allDay;
    j["recurring"] = e.recurring;
    j["color"] = e.color;
    if (e.colorId) j["colorId"] = *e.colorId;
    j["start"] = time_json(e.start);
    j["end"] = time_json(e.end);
    j["startDay"] = day_json(e.startDay);
    j["endDay"] = day_json(e.endDay);
    return j;
}

Json write_agenda(const Agenda& a) {
    Json calendars = Json::array();
    for (const auto& c : a.calendars)
        calendars.push_back(
            {{"id", c.id}, {"name", c.name}, {"color", c.color}, {"writable", c.writable}});
    Json events = Json::array();
    for (const auto& e : a.events) events.push_back(write_event(e));
    Json j = Json::object();
    j["email"] = a.email;
    j["defaultCalendar"] = a.defaultCalendar;
    j["calendars"] = std::move(calendars);
    j["events"] = std::move(events);
    return j;
}

std::expected<EventInput, std::string> read_event_input(const Json& value) {
    EventInput in;
    Fields f(value, "");
    f.text("calendarId", in.calendarId, true);
    f.text("title", in.title, true);
    if (!f.fault() && value.is_object() && !value.contains("allDay"))
        f.fault() = "missing field `allDay`";
    f.flag("allDay", in.allDay);
    f.time("start", in.start, false);
    f.text("startDay", in.startDay);
    f.time("end", in.end, false);
    f.text("endDay", in.endDay);
    f.text("location", in.location);
    f.text("description", in.description);
    f.text("colorId", in.colorId);
    if (f.fault()) return std::unexpected(*f.fault());
    return in;
}

bool is_iso_day(std::string_view t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (i != 4 && i != 7 && (t[i] < '0' || t[i] > '9')) return false;
    return true;
}

std::expected<Json, std::string> event_fields(const EventInput& e) {
    if (trim_blanks(e.calendarId).empty()) return std::unexpected(std::string("api: no calendar"));
    const bool times_ok =
        e.allDay ? is_iso_day(e.startDay) && is_iso_day(e.endDay) && e.endDay > e.startDay
                 : std::isfinite(e.start) && std::isfinite(e.end) && e.end > e.start;
    if (!times_ok) return std::unexpected(std::string("badTime"));
    const std::string_view color = trim_blanks(e.colorId);
    if (!color.empty()) {
        // An unsigned byte's digits, a plus allowed, 1 to 11, no leading zero.
        std::string_view digits = color.starts_with('+') ? color.substr(1) : color;
        bool ok = !digits.empty() && digits.size() <= 3 && !color.starts_with('0');
        unsigned value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                ok = false;
            else
                value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (!ok || value < 1 || value > 11) return std::unexpected(std::string("api: bad color"));
    }
    Json j = Json::object();
    j["calendarId"] = e.calendarId;
    j["title"] = std::string(trim_blanks(e.title));
    j["allDay"] = e.allDay;
    j["startDay"] = e.startDay;
    j["endDay"] = e.endDay;
    j["end"] = time_json(e.end);
    j["location"] = std::string(trim_blanks(e.location));
    j["description"] = e.description;
    j["colorId"] = std::string(color);
    return j;
}

std::expected<std::string, std::string> filled_bridge_script(const secrets::Secrets& secrets) {
    auto key = bridge_key(secrets);
    if (!key) return std::unexpected(key.error());
    std::string text(kBridgeScript);
    for (auto at = text.find(kBridgeKeyPlaceholder); at != std::string::npos;
         at = text.find(kBridgeKeyPlaceholder, at + key->size()))
        text.replace(at, kBridgeKeyPlaceholder.size(), *key);
    return text;
}

void save_calendar_account(const CalendarServices& services, const std::string& account) {
    if (!services.settings) return;
    auto change =
        services.settings->change([&](settings::Settings& s) { s.calendarAccount = account; });
    (void)services.settings->save(change, services.host);
}

std::vector<core::CommandSpec> calendar_command_rows(
    std::shared_ptr<const CalendarServices> services, asio::io_context::executor_type io) {
    std::vector<core::CommandSpec> rows;
    // The key is the web app's only guard: it reaches the clipboard marked as
    // a secret, so clipboard managers keep it out of their history.
    rows.push_back({"calendar_copy_script", core::Runs::main,
                    [services](const core::Invocation&, core::Responder respond) {
                        auto text = filled_bridge_script(*services->secrets);
                        if (!text) return respond(std::unexpected(text.error()));
                        if (!services->clipboard)
                            return respond(std::unexpected(std::string("api: no clipboard")));
                        if (auto put = services->clipboard->set_secret_text(*text); !put)
                            return respond(std::unexpected(put.error()));
                        respond(Json());
                    }});
    rows.push_back({"calendar_connect", core::Runs::task,
                    [services, io](const core::Invocation& inv, core::Responder respond) {
                        auto url = core::arg<std::string>(inv, "url");
                        if (!url) return respond(std::unexpected(url.error()));
                        spawn_answer(io, inv.command, services, connect_task(services, *url),
                                     std::move(respond), pass);
                    }});
    rows.push_back({"calendar_disconnect", core::Runs::main,
                    [services](const core::Invocation&, core::Responder respond) {
                        if (auto gone = services->secrets->delete_secret(kUrlEntry); !gone)
                            return respond(std::unexpected(gone.error()));
                        save_calendar_account(*services, "");
                        core::write_log("calendar: disconnected");
                        respond(Json());
                    }});
    rows.push_back({"calendar_events", core::Runs::task,
                    [services, io](const core::Invocation& inv, core::Responder respond) {
                        auto from = core::arg<double>(inv, "from");
                        if (!from) return respond(std::unexpected(from.error()));
                        auto to = core::arg<double>(inv, "to");
                        if (!to) return respond(std::unexpected(to.error()));
                        spawn_answer(io, inv.command, services, events_task(services, *from, *to),
                                     std::move(respond), pass);
                    }});
    auto event_arg = [](const core::Invocation& inv) -> std::expected<EventInput, std::string> {
        auto raw = core::arg<Json>(inv, "event");
        if (!raw) return std::unexpected(raw.error());
        auto event = read_event_input(*raw);
        if (!event)
            return std::unexpected(core::invalid_arg_error(inv.command, "event", event.error()));
        return event;
    };
    rows.push_back(
        {"calendar_create", core::Runs::task,
         [services, io, event_arg](const core::Invocation& inv, core::Responder respond) {
             auto event = event_arg(inv);
             if (!event) return respond(std::unexpected(event.error()));
             auto fields = event_fields(*event);
             if (!fields) return respond(std::unexpected(fields.error()));
             (*fields)["start"] = time_json(event->start);
             spawn_answer(io, inv.command, services,
                          edit_task(services, "create", std::move(*fields)), std::move(respond),
                          pass);
         }});
    rows.push_back(
        {"calendar_update", core::Runs::task,
         [services, io, event_arg](const core::Invocation& inv, core::Responder respond) {
             auto id = core::arg<std::string>(inv, "id");
             if (!id) return respond(std::unexpected(id.error()));
             auto start = core::arg<double>(inv, "start");
             if (!start) return respond(std::unexpected(start.error()));
             auto event = event_arg(inv);
             if (!event) return respond(std::unexpected(event.error()));
             auto fields = event_fields(*event);
             if (!fields) return respond(std::unexpected(fields.error()));
             (*fields)["id"] = *id;
             (*fields)["start"] = time_json(*start);
             (*fields)["newStart"] = time_json(event->start);
             spawn_answer(io, inv.command, services,
                          edit_task(services, "update", std::move(*fields)), std::move(respond),
                          pass);
         }});
    rows.push_back({"calendar_delete", core::Runs::task,
                    [services, io](const core::Invocation& inv, core::Responder respond) {
                        auto calendar = core::arg<std::string>(inv, "calendarId");
                        if (!calendar) return respond(std::unexpected(calendar.error()));
                        auto id = core::arg<std::string>(inv, "id");
                        if (!id) return respond(std::unexpected(id.error()));
                        auto start = core::arg<double>(inv, "start");
                        if (!start) return respond(std::unexpected(start.error()));
                        Json fields = Json::object();
                        fields["calendarId"] = *calendar;
                        fields["id"] = *id;
                        fields["start"] = time_json(*start);
                        spawn_answer(io, inv.command, services,
                                     edit_task(services, "delete", std::move(fields)),
                                     std::move(respond), pass);
                    }});
    return rows;
}

}  // namespace tovel::organizer
