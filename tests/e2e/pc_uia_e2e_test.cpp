// The PC actions' accessibility commands, posting and pasting against a real
// GTK 3 app under Xvfb and openbox: the app's tree reached through AT-SPI on
// a D-Bus session of the test's own, started with at-spi2-core's bus
// launcher; the app reports every change it sees.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/text.h"
#include "e2e/real_desk.h"
#include "pc/clipboard.h"
#include "pc/pc_uia.h"
#include "pc/windows.h"
#include "platform/clipboard.h"
#include "platform/desktop.h"
#include "platform/idle.h"
#include "platform/input.h"
#include "platform/top_windows.h"
#include "platform/uia.h"
#include "platform/x11/testing.h"
#include "support/programs.h"
#include "support/session_bus.h"

namespace tovel::pc {
namespace {

using namespace std::chrono_literals;
using platform::test::eventually;
using platform::test::sh;

// The bus and the accessibility bus launcher for the whole program: libatspi
// keeps its connection for the process's life.
class AccessibilityBus : public ::testing::Environment {
  public:
    void SetUp() override {
        bus_ = std::make_unique<test::SessionBus>();
        launcher_ = test::spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, {},
                                false, false)
                        .pid;
        up_ = launcher_ > 0 &&
              test::run_program({"gdbus", "wait", "--session", "--timeout", "15", "org.a11y.Bus"},
                                {}, {}, 20s)
                  .has_value();
    }
    void TearDown() override {
        if (launcher_ > 0) {
            ::kill(launcher_, SIGTERM);
            test::wait_child(launcher_, 5s);
        }
        bus_.reset();
    }
    static bool up() { return up_; }

  private:
    std::unique_ptr<test::SessionBus> bus_;
    pid_t launcher_ = -1;
    static inline bool up_ = false;
};
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new AccessibilityBus);

// The test's accessible app; a notebook tells its first page as it comes up.
struct App : e2e::Program {
    explicit App(std::vector<std::string> args) : Program(with_exe(std::move(args))) {
        for (int i = 0; i < 5 && s.pid > 0 && !ready; ++i) ready = next() == "ready";
    }
    static std::vector<std::string> with_exe(std::vector<std::string> args) {
        args.insert(args.begin(), ACCESSIBLE_WINDOW_EXE);
        return args;
    }
    bool ready = false;
};

struct Accessibility : ::testing::Test, e2e::RealDesk {
    void SetUp() override {
        core::set_english_ui(true);
        open_desk();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(AccessibilityBus::up()) << "the accessibility bus did not come up";
        access = platform::system_accessibility();
        desk = std::make_unique<UiaDesk>(UiaDesk{*input, *access});
    }
    // The window's outline once its tree is on the bus.
    std::string outline(std::string_view window) {
        std::expected<std::string, std::string> got;
        eventually(
            [&] {
                got = pc_uia_read(*desk, window);
                return got && got->find("\n- ") != std::string::npos;
            },
            20s);
        return got ? *got : "error: " + got.error();
    }
    std::unique_ptr<platform::Accessibility> access;
    std::unique_ptr<UiaDesk> desk;
    void TearDown() override { core::set_english_ui(false); }
};

std::string golden(const char* name) {
    std::ifstream in(std::string(TOVEL_E2E_DIR) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(Accessibility, ReadsTheFormAsItsOutline) {
    App form({"Formulário de teste"});
    ASSERT_TRUE(form.ready);
    EXPECT_EQ(outline("formulario de teste"), golden("accessible_window.outline"));
}

TEST_F(Accessibility, ActsAndTypesIntoTheForm) {
    App form({"Formulário de teste"});
    ASSERT_TRUE(form.ready);
    ASSERT_NE(outline("formulario de teste").find("Salvar"), std::string::npos);
    // In front, typing goes to the focused name field.
    auto front = find_window(*input, false, 0, "formulario de teste");
    ASSERT_TRUE(front);
    bring_to_front(*input, front->handle);
    ASSERT_TRUE(eventually([&] { return windows->foreground() == front->handle; }));
    auto typed = pc_uia_type(*desk, "formulario de teste", "Souza");
    EXPECT_TRUE(typed && *typed == "uia") << (typed ? *typed : typed.error());
    std::string line = form.next();
    if (line == "text Nome=") line = form.next();
    EXPECT_EQ(line, "text Nome=Souza");
    const struct {
        const char *target, *kind, *action, *text, *reply, *line;
    } steps[] = {
        {"salvar", nullptr, "click", "", "Apertei “Salvar”", "clicked Salvar"},
        {"ok", nullptr, "click", "", "Apertei “OK”", "clicked OK 2"},
        {"lembrar", nullptr, "check", "", "Marquei “Lembrar de mim”", "toggled Lembrar de mim on"},
        {"nome", "campo", "replace", "Ana", "Escrevi em “Nome”", "text Nome=Ana"},
        {"notas", nullptr, "type", "terceira", "Acrescentei em “Notas”",
         "text Notas=primeira linha\\nsegunda linha\\r\\nterceira"},
        {"avancado", nullptr, "click", "", "Apertei “Avançado”", "page Avançado"},
        {"item 2", nullptr, "click", "", "Apertei “Item 2”", "selected Item 2"},
    };
    for (const auto& s : steps) {
        auto reply = pc_uia_act(*desk, "formulario de teste", s.target,
                                s.kind ? std::optional<std::string_view>(s.kind) : std::nullopt,
                                s.action, s.text);
        ASSERT_TRUE(reply) << s.target << ": " << reply.error();
        EXPECT_EQ(*reply, s.reply);
        // A text set at once may come as an emptied field first.
        std::string line = form.next();
        if (line == "text Nome=" || line == "text Notas=") line = form.next();
        EXPECT_EQ(line, s.line) << s.target;
    }
    // A ticked box is left as it is; the password field and a card number are refused.
    EXPECT_EQ(pc_uia_act(*desk, "formulario de teste", "lembrar", std::nullopt, "check", ""),
              "Marquei “Lembrar de mim”");
    EXPECT_EQ(pc_uia_act(*desk, "formulario de teste", "senha", std::nullopt, "type", "x").error(),
              "Tovel doesn't type into password or payment screens.");
    EXPECT_EQ(pc_uia_act(*desk, "formulario de teste", "nome", std::nullopt, "type",
                         "4111 1111 1111 1111")
                  .error(),
              "Tovel doesn't type card numbers or documents.");
    // Nothing came of the refusals.
    EXPECT_EQ(form.next(500ms), "");
}

TEST_F(Accessibility, AProgramThatHangsGivesAnError) {
    App form({"Formulário de teste"});
    ASSERT_TRUE(form.ready);
    ASSERT_NE(outline("formulario de teste").find("Salvar"), std::string::npos);
    ::kill(form.s.pid, SIGSTOP);
    auto read = pc_uia_read(*desk, "formulario de teste");
    auto pressed = pc_uia_act(*desk, "formulario de teste", "salvar", std::nullopt, "click", "");
    ::kill(form.s.pid, SIGCONT);
    EXPECT_FALSE(read);
    EXPECT_FALSE(pressed);
    // Answering again, it is read as before.
    EXPECT_NE(outline("formulario de teste").find("Salvar"), std::string::npos);
}

TEST_F(Accessibility, PressesTheCalculatorKeysInOrder) {
    App calc({"Calculadora", "calc"});
    ASSERT_TRUE(calc.ready);
    ASSERT_NE(outline("calculadora").find("botão \"7\""), std::string::npos);
    EXPECT_EQ(pc_uia_type(*desk, "calculadora", "12+3="), "uia");
    for (const char* key : {"key 1", "key 2", "key +", "key 3", "key ="})
        EXPECT_EQ(calc.next(), key);
    EXPECT_EQ(pc_uia_type(*desk, "calculadora", "12%").error(), "noUia");
    EXPECT_EQ(calc.next(500ms), "");
}

TEST_F(Accessibility, PostsToTheEditorAndRefusesAForm) {
    App editor({"Rascunho", "editor"});
    ASSERT_TRUE(editor.ready);
    ASSERT_NE(outline("rascunho").find("Documento"), std::string::npos);
    ASSERT_TRUE(pc_post_text(*desk, "linha\nfim", "rascunho"));
    std::string last;
    eventually(
        [&] {
            std::string line = editor.next(2s);
            if (!line.empty()) last = line;
            return last == "text Documento=abc\\nlinha\\nfim";
        },
        10s);
    EXPECT_EQ(last, "text Documento=abc\\nlinha\\nfim");
    EXPECT_EQ(state.marked_front_window(), find_window(*input, false, 0, "rascunho")->handle);

    App form({"Formulário de teste"});
    ASSERT_TRUE(form.ready);
    outline("formulario de teste");
    // Its name, password and notes fields are three edit boxes.
    EXPECT_EQ(pc_post_text(*desk, "x", "formulario de teste").error(), "noUia");
}

TEST_F(Accessibility, PastesIntoTheEditorAndPutsTheClipboardBack) {
    auto made = platform::system_clipboard();
    ASSERT_TRUE(made) << made.error();
    std::shared_ptr<platform::Clipboard> clipboard = std::move(*made);
    ASSERT_TRUE(clipboard->set_text("o meu"));
    App editor({"Rascunho", "editor"});
    ASSERT_TRUE(editor.ready);
    ASSERT_TRUE(eventually([&] { return find_window(*input, false, 0, "rascunho").has_value(); }));
    ASSERT_TRUE(pc_paste_text(*input, *clipboard, "colado", "rascunho"));
    std::string last;
    eventually(
        [&] {
            std::string line = editor.next(2s);
            if (!line.empty()) last = line;
            return last.find("colado") != std::string::npos;
        },
        10s);
    EXPECT_NE(last.find("colado"), std::string::npos) << last;
    EXPECT_EQ(clipboard->read(),
              (platform::ClipboardContent{platform::ClipboardContent::Kind::text, "o meu"}));
}

}  // namespace
}  // namespace tovel::pc
