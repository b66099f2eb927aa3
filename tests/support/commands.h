#pragma once
// Small helpers for tests of commands and log lines.
#include <span>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/log.h"
#include "support/temp_env.h"

namespace tovel::test {

inline core::Invocation call(std::string command, core::Json args = core::Json::object()) {
    core::Invocation inv;
    inv.command = std::move(command);
    inv.args = std::move(args);
    return inv;
}

// Runs the row of that name as the dispatcher would and returns the answer it
// gives at once (an error text when there is no such row or no answer yet).
inline core::Reply invoke(std::span<const core::CommandSpec> rows, const std::string& command,
                          core::Json args = core::Json::object()) {
    for (const auto& row : rows) {
        if (row.name != command) continue;
        core::Reply out = std::unexpected(std::string("no answer"));
        row.handler(call(command, std::move(args)), [&](core::Reply r) { out = std::move(r); });
        return out;
    }
    return std::unexpected("no row " + command);
}

// The lines of tovel.log without their date and time.
inline std::vector<std::string> log_lines() {
    auto lines = read_lines(core::local_dir() / "tovel.log");
    for (auto& l : lines) l.erase(0, 20);
    return lines;
}

}  // namespace tovel::test
