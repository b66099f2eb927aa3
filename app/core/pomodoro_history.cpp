#include "core/pomodoro_history.h"

#include "core/dispatch.h"
#include "core/log.h"
#include "core/store.h"

namespace tovel::core::pomodoro {

std::filesystem::path pomodoro_history_path() { return data_dir() / "pomodoro-history.json"; }

Json pomodoro_history_load() {
    if (auto stored = read_json_file(pomodoro_history_path())) return std::move(*stored);
    return Json::array();
}

std::optional<std::string> pomodoro_history_save(const Json& list) {
    if (!list.is_array()) return std::string("not a list");
    return write_json_file(pomodoro_history_path(), json_text(list));
}

std::vector<CommandSpec> command_rows() {
    std::vector<CommandSpec> rows;
    rows.push_back({"pomodoro_history_load", Runs::main,
                    [](const Invocation&, Responder answer) { answer(pomodoro_history_load()); }});
    rows.push_back(
        {"pomodoro_history_save", Runs::main, [](const Invocation& inv, Responder answer) {
             auto list = arg<Json>(inv, "list");
             if (!list) return answer(std::unexpected(list.error()));
             if (auto error = pomodoro_history_save(*list)) return answer(std::unexpected(*error));
             answer(nullptr);
         }});
    return rows;
}

}  // namespace tovel::core::pomodoro
