#pragma once
// Small helpers for tests of commands and log lines.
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

// The lines of tovel.log without their date and time.
inline std::vector<std::string> log_lines() {
    auto lines = read_lines(core::local_dir() / "tovel.log");
    for (auto& l : lines) l.erase(0, 20);
    return lines;
}

}  // namespace tovel::test
