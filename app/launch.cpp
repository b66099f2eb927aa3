#include "launch.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "island/config.h"
#include "island/webview.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/single_instance.h"

namespace tovel {

namespace {

constexpr size_t kContextStack = 8u << 20;

// Builds the application context on a thread of its own with an 8 MiB stack.
island::AppContext build_context() {
    struct Job {
        std::optional<island::AppContext> context;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    auto body = [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
            j->context = island::build_app_context(island::embedded_assets());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tovel: the generated context failed during creation: %s\n", e.what());
            std::_Exit(101);
        }
        return nullptr;
    };
    if (pthread_create(&thread, &attr, body, &job) != 0) {
        pthread_attr_destroy(&attr);
        core::write_log("panic: unable to create thread with 8MiB stack");
        std::fprintf(stderr, "tovel: unable to create thread with 8MiB stack\n");
        std::_Exit(101);
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    return std::move(*job.context);
}

}  // namespace

int launch(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();

    auto instance = shell::SingleInstance::claim(shell::SingleInstance::default_dir(), args, cwd);
    if (instance && !*instance) return 0;  // the running copy has our command line
    if (!instance) core::write_log(instance.error());

    island::AppContext context = build_context();
    auto made = shell::GtkShell::create(args, context.page_server());
    if (!made) {
        core::write_log("panic: error while running Tovel: " + made.error());
        std::fprintf(stderr, "tovel: error while running Tovel: %s\n", made.error().c_str());
        return 101;
    }
    shell::GtkShell& gtk = **made;
    gtk.set_plugin_policy([&context](std::string_view label, std::string_view ns, std::string_view cmd) {
        return context.allows(label, ns, cmd);
    });
    if (instance && *instance) {
        shell::SingleInstance& single = **instance;
        // A plain second launch opens the island.
        single.listen(gtk, [&gtk](std::vector<std::string>, std::string) { (void)gtk.emit_to("island", "tray", "open"); });
        gtk.before_restart([&single] { single.release(); });
    }
    int code = gtk.run([&context](shell::Shell& s) -> std::expected<void, std::string> {
        for (shell::WindowSpec spec : context.windows) {
            spec.url = context.page_address(spec.url);
            if (auto made = s.create_window(std::move(spec)); !made) return made;
        }
        island::allow_own_microphone(s);
        island::watch_webview_process(s, "island", {});
        core::write_log("--- Tovel 1.0.33 started ---");
        return {};
    });
    if (instance && *instance) (*instance)->release();  // before the shell it posts to goes
    return code;
}

}  // namespace tovel
