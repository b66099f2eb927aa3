#include "messaging/media_commands.h"

#include <algorithm>
#include <asio/post.hpp>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "chat/common.h"
#include "core/dispatch.h"
#include "core/launch.h"
#include "island/app_icon.h"

namespace tovel::messaging {

namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view file_name_of(std::string_view path) {
    const auto cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::optional<std::string> exe_name_for_app_id(std::string_view id) {
    if (id.find('!') != std::string_view::npos) return std::nullopt;
    std::string name = ascii_lower(id);
    if (!name.ends_with(".exe")) name += ".exe";
    return name;
}

std::function<bool(std::uint32_t)> image_path_contains(platform::TopWindows& windows,
                                                       std::string needle) {
    return [&windows, needle = std::move(needle)](std::uint32_t pid) {
        auto path = windows.process_image_name(pid);
        return path && path->find(needle) != std::string::npos;
    };
}

bool audio_session_matches(std::string_view id, std::string_view path) {
    const auto bang = id.find('!');
    if (bang == std::string_view::npos) {
        const auto exe = exe_name_for_app_id(id);
        if (!exe) return false;
        // Programs here carry no ".exe": a stream matches by either name.
        const std::string_view file = file_name_of(path);
        if (file == *exe) return true;
        const auto names = launch::local_program_names(*exe);
        return std::ranges::find(names, file) != names.end();
    }
    const std::string family = ascii_lower(id.substr(0, bang));
    const auto first = family.find('_');
    const auto last = family.rfind('_');
    const std::string name = first == std::string::npos ? family : family.substr(0, first);
    const std::string publisher = last == std::string::npos ? family : family.substr(last + 1);
    return !name.empty() && !publisher.empty() && path.find(name) != std::string_view::npos &&
           path.find(publisher) != std::string_view::npos;
}

bool media_command(MediaSlots& slots, std::string_view action) {
    auto session = slots.take_session();
    if (!session) return false;
    if (action == "toggle") return session->try_toggle_play_pause();
    if (action == "next") return session->try_skip_next();
    if (action == "prev") return session->try_skip_previous();
    if (action == "shuffle") {
        auto info = session->playback_info();
        std::optional<bool> active = info ? info->shuffle_active : std::nullopt;
        return session->try_change_shuffle(active ? !*active : true);
    }
    if (action == "repeat") {
        auto info = session->playback_info();
        std::optional<int> mode = info ? info->repeat_mode : std::nullopt;
        const int next = !mode ? 2 : *mode == 0 ? 2 : *mode == 2 ? 1 : 0;
        return session->try_change_repeat(next);
    }
    return false;
}

bool media_seek(MediaSlots& slots, double position_ms) {
    auto session = slots.take_session();
    if (!session) return false;
    if (!std::isfinite(position_ms) || position_ms < 0) return false;
    std::int64_t start = 0;
    if (auto line = session->timeline()) start = line->start.value_or(0);
    const double ticks = position_ms * 10'000;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const std::int64_t offset =
        ticks >= static_cast<double>(kMax) ? kMax : static_cast<std::int64_t>(ticks);
    const std::int64_t target = offset > kMax - start ? kMax : start + offset;
    return session->try_change_position(target);
}

std::optional<double> media_volume(MediaSlots& slots, platform::AudioSessions& audio,
                                   platform::TopWindows& windows, std::optional<double> level) {
    auto session = slots.take_session();
    if (!session) return std::nullopt;
    const std::string id = text_or_empty(session->app_id());
    if (id.empty()) return std::nullopt;
    auto streams = audio.streams();
    if (!streams) return std::nullopt;
    std::optional<float> loudest;
    for (auto& stream : *streams) {
        const std::uint32_t pid = stream->process_id();
        if (pid == 0) continue;
        auto path = windows.process_image_name(pid);
        if (!path || !audio_session_matches(id, *path)) continue;
        if (level) {
            const double clamped = std::isnan(*level) ? 0 : std::clamp(*level, 0.0, 1.0);
            (void)stream->set_level(static_cast<float>(clamped));
        }
        if (auto now = stream->level()) loudest = std::max(loudest.value_or(*now), *now);
    }
    if (!loudest) return std::nullopt;
    return static_cast<double>(*loudest);
}

bool media_open(MediaSlots& slots, platform::TopWindows& windows, platform::Launcher& launcher) {
    auto session = slots.take_session();
    if (!session) return false;
    const std::string id = text_or_empty(session->app_id());
    if (id.empty()) return false;
    if (auto exe = exe_name_for_app_id(id); exe && launch::bring_app_to_front(windows, *exe))
        return true;
    if (!island::is_valid_app_id(id)) return false;
    return launcher.start_app(id);
}

namespace {

void post_work(asio::thread_pool& blocking, std::string command, core::Responder respond,
               std::function<core::Reply()> work) {
    asio::post(blocking, [command = std::move(command), respond = std::move(respond),
                          work = std::move(work)] {
        core::Reply reply;
        try {
            reply = work();
        } catch (...) {
            return chat::answer_task_failure(command, std::current_exception(), respond);
        }
        respond(std::move(reply));
    });
}

core::Json optional_number(std::optional<double> value) {
    return value ? core::Json(*value) : core::Json(nullptr);
}

}  // namespace

std::vector<core::CommandSpec> media_command_rows(MediaServices s) {
    std::vector<core::CommandSpec> rows;
    rows.push_back({"media_now", core::Runs::main,
                    [&slots = s.slots](const core::Invocation&, core::Responder respond) {
                        auto now = slots.snapshot();
                        respond(now ? now_playing_json(*now) : core::Json(nullptr));
                    }});
    rows.push_back({"media_command", core::Runs::task,
                    [s](const core::Invocation& inv, core::Responder respond) {
                        auto action = core::arg<std::string>(inv, "action");
                        if (!action) return respond(std::unexpected(action.error()));
                        post_work(s.blocking, inv.command, std::move(respond),
                                  [&slots = s.slots, action = *action]() -> core::Reply {
                                      return core::Json(media_command(slots, action));
                                  });
                    }});
    rows.push_back(
        {"media_seek", core::Runs::task, [s](const core::Invocation& inv, core::Responder respond) {
             auto position = core::arg<double>(inv, "positionMs");
             if (!position) return respond(std::unexpected(position.error()));
             post_work(s.blocking, inv.command, std::move(respond),
                       [&slots = s.slots, position = *position]() -> core::Reply {
                           return core::Json(media_seek(slots, position));
                       });
         }});
    rows.push_back({"media_volume", core::Runs::task,
                    [s](const core::Invocation& inv, core::Responder respond) {
                        auto level = core::arg<std::optional<double>>(inv, "level");
                        if (!level) return respond(std::unexpected(level.error()));
                        post_work(s.blocking, inv.command, std::move(respond),
                                  [s, level = *level]() -> core::Reply {
                                      return optional_number(
                                          media_volume(s.slots, s.audio, s.windows, level));
                                  });
                    }});
    rows.push_back(
        {"media_open", core::Runs::main, [s](const core::Invocation&, core::Responder respond) {
             respond(core::Json(media_open(s.slots, s.windows, s.launcher)));
         }});
    return rows;
}

}  // namespace tovel::messaging
