// The real tovel answering the accessibility and clipboard commands as the
// island page calls them, under Xvfb beside a GTK app whose tree AT-SPI
// carries on a D-Bus session of the test's own: the program's own toolkit
// bridge shares libatspi's connection with the commands' pool threads.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "core/json.h"
#include "e2e/program.h"
#include "settings/settings.h"
#include "support/programs.h"
#include "support/session_bus.h"
#include "support/temp_env.h"

namespace tovel {
namespace {

using namespace e2e;

TEST(PcAccessibilityInTheProgram, ReadsAnotherAppsControlsAndSetsTheClipboard) {
    test::SessionBus bus;
    const pid_t launcher =
        test::spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, {}, false, false)
            .pid;
    ASSERT_TRUE(test::run_program({"gdbus", "wait", "--session", "--timeout", "15", "org.a11y.Bus"},
                                  {}, {}, 20s));
    World w;
    test::ScopedEnv no_greeting("TOVEL_TEST_SKIP_GREETING", "1");
    settings::Settings chosen = settings::default_settings();
    chosen.pcActions = true;
    test::write_file(w.data_dir() / "settings.json", settings::settings_file_text(chosen));
    ASSERT_TRUE(w.start()) << testing::PrintToString(w.log());

    test::Spawned app =
        test::spawn({ACCESSIBLE_WINDOW_EXE, "Formulário de teste"}, {}, true, false);
    ASSERT_GT(app.pid, 0);
    std::optional<core::Json> read;
    const bool outlined = wait_for(
        [&] {
            read = w.command(
                {{"command", "pc_uia_read"}, {"args", {{"window", "formulario de teste"}}}});
            return read && read->contains("ok") && (*read)["ok"].is_string() &&
                   (*read)["ok"].get<std::string>().find("- botão \"Salvar\"") != std::string::npos;
        },
        30s);
    EXPECT_TRUE(outlined) << (read ? read->dump() : "no answer");

    auto copied = w.command({{"command", "pc_clipboard"}, {"args", {{"text", "do Tovel"}}}});
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, (core::Json{{"command", "pc_clipboard"}, {"ok", nullptr}}));
    EXPECT_EQ(test::run_program({"xclip", "-o", "-selection", "clipboard"}, {}, {}, 10s),
              "do Tovel");

    EXPECT_EQ(w.quit(), 0);
    EXPECT_TRUE(w.sanitizer_reports().empty()) << testing::PrintToString(w.sanitizer_reports());
    ::close(app.in);
    test::wait_child(app.pid, 10s);
    ::kill(launcher, SIGTERM);
    test::wait_child(launcher, 5s);
}

}  // namespace
}  // namespace tovel
