// Restart under test: the first run holds the single-instance lock, asks the
// shell to restart and must not come back; the second run, the same program
// with the same command line, must find the lock free. Exit code 0 means both
// happened. The run count travels in the environment, which exec keeps.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/gtk/gtk_shell.h"
#include "shell/single_instance.h"

int main(int argc, char** argv) {
    using namespace tovel::shell;
    std::vector<std::string> args(argv, argv + argc);
    const char* run = std::getenv("TOVEL_RESTART_PROBE_RUN");
    const char* dir = std::getenv("TOVEL_RESTART_PROBE_DIR");
    std::string folder = dir ? dir : "";
    if (!run) {
        char tmpl[] = "/tmp/tovel-restart-XXXXXX";
        if (!::mkdtemp(tmpl)) return 10;
        folder = tmpl;
        ::setenv("TOVEL_RESTART_PROBE_DIR", tmpl, 1);
        ::setenv("TOVEL_RESTART_PROBE_RUN", "1", 1);
    }
    // No wait: the lock is free at once or the restart failed.
    auto claim = SingleInstance::claim(std::filesystem::path(folder) / "run", args, "/", std::chrono::milliseconds(0));
    if (!claim || !claim->instance) {
        std::fprintf(stderr, "restart probe: the lock was not free (%s)\n", claim ? "held" : claim.error().c_str());
        return 2;
    }
    auto& instance = claim->instance;
    if (run) {  // the second run
        bool same = args.size() == 3 && args[1] == "--same" && args[2] == "line";
        instance->release();
        std::filesystem::remove_all(folder);
        std::fprintf(stderr, "restart probe: started again%s\n", same ? " with the same command line" : "");
        return same ? 0 : 3;
    }
    auto shell = GtkShell::create(args, {});
    if (!shell) {
        std::fprintf(stderr, "restart probe: %s\n", shell.error().c_str());
        return 4;
    }
    (*shell)->before_restart([&] { instance->release(); });
    (*shell)->run([](Shell& s) -> std::expected<void, std::string> {
        s.run_on_main([&s] { s.restart(); });
        return {};
    });
    std::fprintf(stderr, "restart probe: the loop ended without a restart\n");
    return 5;
}
