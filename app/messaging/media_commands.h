#pragma once
// The island's media commands, acting on the session the watcher follows.
// Without one they answer false or null.
#include <asio/thread_pool.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "messaging/media.h"
#include "platform/audio_sessions.h"
#include "platform/launch.h"
#include "platform/top_windows.h"

namespace tovel::messaging {

// The identifier in ASCII lower case with ".exe", nothing for a packaged
// application's ("!" inside).
std::optional<std::string> exe_name_for_app_id(std::string_view id);
// True when the process's program path can be read and holds the needle.
std::function<bool(std::uint32_t)> image_path_contains(platform::TopWindows& windows,
                                                       std::string needle);
// Whether a stream of the program at `path` (lower case) belongs to the player `id`.
bool audio_session_matches(std::string_view id, std::string_view path);

bool media_command(MediaSlots& slots, std::string_view action);
// Minus zero counts as zero; a negative or non-finite position is refused.
bool media_seek(MediaSlots& slots, double position_ms);
// Sets every stream of the player (clamped to 0..1) when a level is given;
// the loudest read back, or nothing.
std::optional<double> media_volume(MediaSlots& slots, platform::AudioSessions& audio,
                                   platform::TopWindows& windows, std::optional<double> level);
// The player's window to the front, else its start through its desktop entry.
bool media_open(MediaSlots& slots, platform::TopWindows& windows, platform::Launcher& launcher);

struct MediaServices {
    MediaSlots& slots;
    platform::AudioSessions& audio;
    platform::TopWindows& windows;
    platform::Launcher& launcher;
    asio::thread_pool& blocking;
};
// The services live as long as the rows.
std::vector<core::CommandSpec> media_command_rows(MediaServices services);

}  // namespace tovel::messaging
