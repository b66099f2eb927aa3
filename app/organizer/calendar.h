#pragma once
// The calendar through the Apps Script bridge: connecting the web app, the
// agenda of a span of days, and creating, changing and deleting events.
#include <asio/io_context.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/http.h"
#include "core/json.h"

namespace tovel::core {
class Host;
}
namespace tovel::secrets {
class Secrets;
}
namespace tovel::settings {
class SettingsStore;
}
namespace tovel::platform {
class Clipboard;
}

namespace tovel::organizer {

struct CalendarInfo {
    std::string id;
    std::string name;
    std::string color;
    bool writable = false;
};

struct CalendarEvent {
    std::string calendarId;
    std::string id;
    std::string title;
    std::string location;
    std::string description;
    bool allDay = false;
    bool recurring = false;
    std::string color;
    std::optional<std::string> colorId;  // absent from scripts that predate colours
    double start = 0;
    double end = 0;
    std::optional<std::string> startDay;
    std::optional<std::string> endDay;
};

struct Agenda {
    std::string email;
    std::string defaultCalendar;
    std::vector<CalendarInfo> calendars;
    std::vector<CalendarEvent> events;
};

// Strict readers of the script's answers: a required key missing or a wrong
// type fails with a message that names the field.
std::expected<Agenda, std::string> read_agenda(const core::Json& value);
std::expected<CalendarEvent, std::string> read_event(const core::Json& value,
                                                     const std::string& at = "");
core::Json write_agenda(const Agenda& agenda);
core::Json write_event(const CalendarEvent& event);

// The event as the page sends it.
struct EventInput {
    std::string calendarId;
    std::string title;
    bool allDay = false;
    double start = 0;
    std::string startDay;
    double end = 0;
    std::string endDay;
    std::string location;
    std::string description;
    std::string colorId;
};
// Reads the page's event: the three required keys, types checked, other keys ignored.
std::expected<EventInput, std::string> read_event_input(const core::Json& value);

// "yyyy-MM-dd" in form only.
bool is_iso_day(std::string_view text);
// The fields of create and update, or "api: no calendar", "badTime", "api: bad color".
std::expected<core::Json, std::string> event_fields(const EventInput& event);

struct CalendarServices {
    std::shared_ptr<core::http::Client> http;
    const secrets::Secrets* secrets = nullptr;
    settings::SettingsStore* settings = nullptr;
    core::Host* host = nullptr;
    // Shared with the desktop; empty when the desktop has none.
    std::shared_ptr<platform::Clipboard> clipboard;
};

// The carried script with the shared key (made on first need) in KEY.
std::expected<std::string, std::string> filled_bridge_script(const secrets::Secrets& secrets);

// Sets calendarAccount, saves and announces it with settings-changed.
void save_calendar_account(const CalendarServices& services, const std::string& account);

// calendar_copy_script, calendar_connect, calendar_disconnect, calendar_events, calendar_create,
// calendar_update, calendar_delete.
std::vector<core::CommandSpec> calendar_command_rows(
    std::shared_ptr<const CalendarServices> services, asio::io_context::executor_type io);

}  // namespace tovel::organizer
