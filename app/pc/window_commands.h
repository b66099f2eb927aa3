#pragma once
// The windows the assistant may act on: pc_windows lists them at once,
// pc_window focuses, minimizes, maximizes, restores or closes one on the
// blocking pool.
#include <asio/thread_pool.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/json.h"
#include "pc/input_state.h"
#include "pc/pc.h"

namespace tovel::pc {

// The listed windows as {id, title, app, minimized}, topmost first.
core::Json windows_json(InputDesk& desk);

// Acts on the window of the handle (the name then unused), else on the first
// one the name finds; the window's title as listed, or the error text.
std::expected<std::string, std::string> pc_window(InputDesk& desk, std::optional<WindowHandle> id,
                                                  std::optional<std::string_view> name,
                                                  std::string_view action);

// pc_windows and pc_window. The desk lives as long as the rows.
std::vector<core::CommandSpec> window_command_rows(std::shared_ptr<InputDesk> desk,
                                                   std::shared_ptr<const PcServices> services,
                                                   asio::thread_pool& blocking);

}  // namespace tovel::pc
