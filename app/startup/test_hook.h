#pragma once
// A process test's view into the running program, switched on only by the
// environment variable TOVEL_TEST_HOOK naming a folder: every event sent is
// appended to "events.jsonl" there, every command a page calls to
// "calls.jsonl", and each line written into the FIFO
// "commands" there ({"command", "args"}, and "window" for a window other
// than the island) is dispatched as a call from that window, its answer appended to "answers.jsonl"
// as {"command", "ok"} or {"command", "error"}. A line {"tray": ID} chooses that tray menu item as
// a click would; a line {"emit": EVENT, "payload": P} sends that event to every window, as the
// native side would.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "startup/app.h"

namespace tovel::startup {

class TestHook {
  public:
    // Nothing unless the variable is set.
    static std::unique_ptr<TestHook> from_env(App& app);
    ~TestHook();  // stops the command reader

  private:
    TestHook(App& app, std::filesystem::path dir);
    void read_commands(int fd);
    void dispatch_line(std::string_view line);

    App& app_;
    std::filesystem::path dir_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

}  // namespace tovel::startup
