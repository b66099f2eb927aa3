#pragma once
// The notes: the page's own store kept as notes.json without being read here,
// and the two notes actions of the Apps Script bridge passed through.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/http.h"
#include "core/json.h"

namespace tovel::secrets {
class Secrets;
}

namespace tovel::organizer {

// The file's value, or null when it is missing, unreadable or damaged (a
// damaged file is set aside and logged).
core::Json notes_load(const std::filesystem::path& file);
// Writes the value compact through a temporary file; saves take turns. The
// error is the file's.
std::optional<std::string> notes_save(const std::filesystem::path& file, const core::Json& store);

// "notes_pull" or "notes_push" with the members of `body` as its fields (null
// counts as none); "badAction" for another action and "api: bad body" for a
// body that is no object, both without a call.
asio::awaitable<std::expected<core::Json, std::string>> notes_script(
    core::http::Client& http, const secrets::Secrets& secrets, std::string action, core::Json body);

struct NotesServices {
    std::shared_ptr<core::http::Client> http;
    std::shared_ptr<const secrets::Secrets> secrets;
    asio::any_io_executor io;
    std::filesystem::path file;  // notes.json
};

// notes_load, notes_save, notes_script.
std::vector<core::CommandSpec> notes_command_rows(std::shared_ptr<NotesServices> services);

}  // namespace tovel::organizer
