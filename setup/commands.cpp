#include "setup/commands.h"

#include <asio/post.hpp>
#include <memory>

#include "core/dispatch.h"
#include "setup/paths.h"

namespace tovel::setup {

namespace {

using core::Invocation;
using core::Reply;
using core::Responder;
using core::Runs;

Reply outcome(std::optional<std::string> error) {
    if (error) return std::unexpected(std::move(*error));
    return core::Json(nullptr);
}

InstallEnv install_env(SetupMachine& m) {
    return InstallEnv{m.registry, m.package, m.own_exe, m.temp, m.pid};
}

}  // namespace

std::optional<std::uint64_t> setup_window(shell::Shell& shell) {
    auto info = shell.window_info(kWindowLabel);
    if (!info || info->native_handle == 0) return std::nullopt;
    return info->native_handle;
}

std::vector<core::CommandSpec> setup_command_table(SetupMachine& m) {
    std::vector<core::CommandSpec> rows;
    rows.push_back({"setup_info", Runs::main, [&m](const Invocation&, Responder answer) {
                        auto mode = m.shell.state<Mode>();
                        answer(setup_info(mode ? mode->word : "install", m.registry, m.running));
                    }});
    rows.push_back({"set_theme", Runs::main, [&m](const Invocation& inv, Responder answer) {
                        auto theme = core::arg<std::string>(inv, "theme");
                        if (!theme) return answer(std::unexpected(theme.error()));
                        const std::uint32_t colour = *theme == "light" ? kLightBorder : kDarkBorder;
                        if (auto window = setup_window(m.shell)) {
                            (void)m.look.set_attribute(
                                *window, platform::WindowAttribute::border_colour, colour);
                            (void)m.look.set_attribute(*window,
                                                       platform::WindowAttribute::corner_preference,
                                                       platform::kCornerRound);
                        }
                        answer(nullptr);
                    }});
    rows.push_back({"start_app", Runs::main, [&m](const Invocation&, Responder answer) {
                        answer(m.launcher.start(app_exe_path(m.registry), {}));
                    }});
    rows.push_back({"launch", Runs::main, [&m](const Invocation&, Responder answer) {
                        answer(m.launcher.start(app_exe_path(m.registry), {}));
                        m.shell.exit(0);
                    }});
    rows.push_back({"quit", Runs::main, [&m](const Invocation&, Responder answer) {
                        answer(nullptr);
                        m.shell.exit(0);
                    }});
    rows.push_back({"install", Runs::task, [&m](const Invocation& inv, Responder answer) {
                        auto theme = core::arg<std::string>(inv, "theme");
                        if (!theme) return answer(std::unexpected(theme.error()));
                        auto autostart = core::arg<bool>(inv, "autostart");
                        if (!autostart) return answer(std::unexpected(autostart.error()));
                        auto dir = core::arg<std::string>(inv, "dir");
                        if (!dir) return answer(std::unexpected(dir.error()));
                        auto update = core::arg<bool>(inv, "update");
                        if (!update) return answer(std::unexpected(update.error()));
                        InstallRequest request{*theme, *autostart, *dir, *update};
                        asio::post(m.runtime.blocking(),
                                   [&m, request = std::move(request), answer] {
                                       answer(outcome(install_worker(install_env(m), request)));
                                   });
                    }});
    rows.push_back({"uninstall", Runs::task, [&m](const Invocation&, Responder answer) {
                        asio::post(m.runtime.blocking(), [&m, answer] {
                            answer(outcome(uninstall_worker(install_env(m))));
                        });
                    }});
    rows.push_back({"pick_dir", Runs::task, [&m](const Invocation& inv, Responder answer) {
                        auto current = core::arg<std::string>(inv, "current");
                        if (!current) return answer(std::unexpected(current.error()));
                        auto title = core::arg<std::string>(inv, "title");
                        if (!title) return answer(std::unexpected(title.error()));
                        const std::filesystem::path start = pick_dir_start(*current);
                        auto shown = m.shell.run_on_main([&m, start, title = *title, answer] {
                            m.folders.pick(start, title, setup_window(m.shell).value_or(0),
                                           [answer](std::optional<std::filesystem::path> chosen) {
                                               if (chosen && !chosen->empty())
                                                   answer(pick_dir_answer(*chosen));
                                               else
                                                   answer(nullptr);
                                           });
                        });
                        if (!shown) answer(nullptr);
                    }});
    return rows;
}

}  // namespace tovel::setup
