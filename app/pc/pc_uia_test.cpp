#include "pc/pc_uia.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "pc/input_testing.h"
#include "platform/fake/uia.h"

namespace tovel::pc {
namespace {

using platform::UiaPattern;
using platform::fake::fake_button;
using platform::fake::fake_check_box;
using platform::fake::fake_edit;
using platform::fake::FakeElement;

constexpr WindowHandle kEditor = 2, kTerminal = 3, kIsland = 9;

struct Uia : ::testing::Test {
    Uia() {
        core::set_english_ui(true);
        fake.windows.set_windows({{kEditor, 10, "Editor"},
                                  {kTerminal, 11, "Terminal"},
                                  {kIsland, platform::fake::FakeDesktop::kOwnPid, "Tovel"}});
        fake.windows.put_in_front(kTerminal);
    }
    ~Uia() override { core::set_english_ui(false); }
    FakeElement& editor() { return access.window(kEditor); }
    std::expected<std::string, std::string> read(std::optional<std::string_view> w = "editor") {
        return pc_uia_read(desk, w);
    }
    std::expected<std::string, std::string> act(std::string_view target, std::string_view action,
                                                std::string_view text = {},
                                                std::optional<std::string_view> kind = {}) {
        return pc_uia_act(desk, "editor", target, kind, action, text);
    }
    testing::FakeInputDesk fake;
    platform::fake::FakeAccessibility access;
    UiaDesk desk{fake.desk, access};
};

TEST_F(Uia, OutlinesTheUsableElements) {
    FakeElement& root = editor();
    auto password = fake_edit("Senha", "hunter2");
    password.password = true;
    root.add(password);
    root.add(fake_edit(""));    // an unnamed field stays
    root.add(fake_button(""));  // an unnamed button does not
    root.add(fake_check_box("Lembrar", true));
    root.add(fake_check_box("Avisos", false));
    auto both = fake_check_box("Fixo", true);
    both.enabled = false;
    root.add(both);
    root.add(fake_button("Enviar", false));
    root.add(
        fake_edit("Notas", "linha 1\r\nlinha 2\n" + std::string(80, 'x'), platform::kUiaDocument));
    // Walked through without a record of its own; its list scrolled in part.
    FakeElement& pane = root.add(FakeElement{.type = platform::kUiaPane, .name = "Painel"});
    pane.add(FakeElement{.type = platform::kUiaListItem, .name = "Visível"});
    pane.add(FakeElement{.type = platform::kUiaListItem, .name = "Oculto", .offscreen = true});
    auto hidden_field = fake_edit("Escondido", "v");
    hidden_field.offscreen = true;
    pane.add(hidden_field);
    pane.add(FakeElement{.type = platform::kUiaTabItem, .name = "  Geral  "});
    // Reads that fail give the defaults.
    auto unreadable = fake_button("Sumido");
    unreadable.failures = {{"name", "gone"}, {"enabled", "gone"}};
    pane.add(unreadable);
    auto odd = fake_button("Estranho");
    odd.failures = {{"control_type", "gone"}};
    pane.add(odd);

    EXPECT_EQ(read(),
              "Janela \"Editor\":\n"
              "- campo \"Senha\" = \"•••\"\n"
              "- campo \"\" = \"\"\n"
              "- caixa \"Lembrar\" [marcada]\n"
              "- caixa \"Avisos\" [desmarcada]\n"
              "- caixa \"Fixo\" [marcada] (desativado)\n"
              "- botão \"Enviar\" (desativado)\n"
              "- campo \"Notas\" = \"linha 1  linha 2 " +
                  std::string(43, 'x') +
                  "\"\n"
                  "- item \"Visível\"\n"
                  "- campo \"Escondido\" = \"v\"\n"
                  "- aba \"Geral\"\n");
    // Nothing of the automation is kept between calls.
    EXPECT_EQ(access.created(), 1);
}

TEST_F(Uia, ReadsAnEmptyWindowAndTellsFailures) {
    editor();
    EXPECT_EQ(read(), "Janela \"Editor\":\n(nada que dê para usar sem o mouse)\n");
    // Without a name, the other program's window in front.
    access.window(kTerminal).add(fake_button("Fechar"));
    EXPECT_EQ(read(std::nullopt), "Janela \"Terminal\":\n- botão \"Fechar\"\n");

    EXPECT_EQ(read("calc").error(), "That window wasn't found.");
    testing::FakeInputDesk none;
    UiaDesk alone{none.desk, access};
    EXPECT_EQ(pc_uia_read(alone, std::nullopt).error(), "That window wasn't found.");

    fake.windows.set_windows({{kEditor, 10, "Editor"}, {5, 12, "Sem árvore"}});
    EXPECT_EQ(read("sem arvore").error(), "Element not found.");
    access.fail_create("Class not registered");
    EXPECT_EQ(read().error(), "Class not registered");
}

TEST_F(Uia, TheWalkIsBounded) {
    FakeElement& root = editor();
    for (int i = 0; i < 2000; ++i) root.add(fake_button("b" + std::to_string(i)));
    platform::fake::FakeAccessibility& a = access;
    auto automation = a.create_automation();
    auto tree = collect_elements(**automation, {kEditor, 10, "Editor"});
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->elements.size(), 899u);  // 900 taken, the root among them
    EXPECT_EQ(tree->elements.back().name, "b898");
    auto outline = read();
    ASSERT_TRUE(outline);
    EXPECT_EQ(std::count(outline->begin(), outline->end(), '\n'), 151);
}

TEST_F(Uia, AProgramThatStopsAnsweringEndsTheWalkWithAnError) {
    FakeElement& root = editor();
    for (int i = 0; i < 50; ++i) root.add(fake_button("b" + std::to_string(i)));
    access.stop_answering_after(20);
    EXPECT_EQ(read().error(), "The program did not answer in time.");
    EXPECT_LT(access.calls(), 40);
}

TEST_F(Uia, ActsOnTheBestMatch) {
    const struct {
        const char* name;
        std::function<void(FakeElement&)> build;
        std::string target, action, text;
        std::optional<std::string> kind;
        std::string reply;
        std::vector<std::string> log;
    } cases[] = {
        {"prefix before contained",
         [](FakeElement& r) {
             r.add(fake_button("Não salvar"));
             r.add(fake_button("Salvar como"));
         },
         "Salvar",
         "click",
         "",
         {},
         "Apertei “Salvar como”",
         {"invoke Salvar como"}},
        {"the first enabled of two",
         [](FakeElement& r) {
             auto off = fake_button("OK", false);
             off.failures = {{"invoke", "the disabled one"}};
             r.add(off);
             r.add(fake_button("OK"));
         },
         "ok",
         "click",
         "",
         {},
         "Apertei “OK”",
         {"invoke OK"}},
        {"append into the focused unnamed field",
         [](FakeElement& r) {
             r.add(fake_edit("Busca"));
             auto focused = fake_edit("");
             focused.focused = true;
             r.add(focused);
         },
         "",
         "append",
         "oi",
         {},
         "Acrescentei em o campo",
         {"set_value =oi"}},
        {"a box already ticked",
         [](FakeElement& r) { r.add(fake_check_box("Lembrar", true)); },
         "lembrar",
         "check",
         "",
         {},
         "Marquei “Lembrar”",
         {}},
        {"a ticked box unticked",
         [](FakeElement& r) { r.add(fake_check_box("Lembrar", true)); },
         "lembrar",
         "uncheck",
         "",
         {},
         "Desmarquei “Lembrar”",
         {"toggle Lembrar"}},
        {"expand",
         [](FakeElement& r) {
             r.add(FakeElement{.type = platform::kUiaMenuItem,
                               .name = "Mais",
                               .patterns = {UiaPattern::expand_collapse}});
         },
         "mais",
         "expand",
         "",
         {},
         "Abri “Mais”",
         {"expand Mais"}},
        {"the kind picks the field",
         [](FakeElement& r) {
             r.add(fake_button("Nome"));
             r.add(fake_edit("Nome", "Ana"));
         },
         "nome",
         "type",
         "Maria\nSilva",
         "Campo",
         "Acrescentei em “Nome”",
         {"set_value Nome=Ana\r\nMaria\r\nSilva"}},
        {"replace writes the text alone",
         [](FakeElement& r) { r.add(fake_edit("Nome", "Ana")); },
         "nome",
         "replace",
         "Bia\n",
         {},
         "Escrevi em “Nome”",
         {"set_value Nome=Bia\n"}},
        {"a tab is selected",
         [](FakeElement& r) {
             r.add(FakeElement{.type = platform::kUiaTabItem,
                               .name = "Geral",
                               .patterns = {UiaPattern::selection_item, UiaPattern::legacy}});
         },
         "geral",
         "select",
         "",
         {},
         "Apertei “Geral”",
         {"select Geral"}},
        {"the default action last",
         [](FakeElement& r) {
             r.add(FakeElement{.type = platform::kUiaHyperlink,
                               .name = "Ajuda",
                               .patterns = {UiaPattern::legacy}});
         },
         "ajuda",
         "click",
         "",
         {},
         "Apertei “Ajuda”",
         {"default_action Ajuda"}},
    };
    for (const auto& c : cases) {
        platform::fake::FakeAccessibility fresh;
        UiaDesk d{fake.desk, fresh};
        c.build(fresh.window(kEditor));
        auto reply = pc_uia_act(d, "editor", c.target, c.kind, c.action, c.text);
        ASSERT_TRUE(reply) << c.name << ": " << reply.error();
        EXPECT_EQ(*reply, c.reply) << c.name;
        EXPECT_EQ(fresh.log(), c.log) << c.name;
    }
}

TEST_F(Uia, ActRefusesAndFallsBack) {
    const struct {
        const char* name;
        std::function<void(FakeElement&)> build;
        std::string title, target, action, text;
        std::string error;
    } cases[] = {
        {"not found", [](FakeElement& r) { r.add(fake_button("OK")); }, "Editor", "Salvar Tudo",
         "click", "", "\"Salvar Tudo\" wasn't found in that window."},
        {"a text action finds no field", [](FakeElement& r) { r.add(fake_button("OK")); }, "Editor",
         "", "type", "x", "\"\" wasn't found in that window."},
        {"a checkout page", [](FakeElement& r) { r.add(fake_edit("Nome")); }, "Checkout - Loja",
         "nome", "type", "x", "Tovel doesn't type into password or payment screens."},
        {"a password field",
         [](FakeElement& r) {
             auto p = fake_edit("PIN");
             p.password = true;
             r.add(p);
         },
         "Editor", "pin", "replace", "1234",
         "Tovel doesn't type into password or payment screens."},
        {"a card number", [](FakeElement& r) { r.add(fake_edit("Nome")); }, "Editor", "nome",
         "type", "4111 1111 1111 1111", "Tovel doesn't type card numbers or documents."},
        {"a document number", [](FakeElement& r) { r.add(fake_edit("Nome")); }, "Editor", "nome",
         "append", "cpf 123.456.789-09", "Tovel doesn't type card numbers or documents."},
        {"read-only",
         [](FakeElement& r) {
             auto f = fake_edit("Total");
             f.read_only = true;
             r.add(f);
         },
         "Editor", "total", "type", "x", "noUia"},
        {"nothing to press",
         [](FakeElement& r) { r.add(FakeElement{.type = platform::kUiaText + 0, .name = "x"}); },
         "Editor", "x", "click", "", "\"x\" wasn't found in that window."},
        {"no pattern",
         [](FakeElement& r) { r.add(FakeElement{.type = platform::kUiaButton, .name = "Ir"}); },
         "Editor", "ir", "click", "", "noUia"},
        {"a failing invoke",
         [](FakeElement& r) {
             auto b = fake_button("Ir");
             b.failures = {{"invoke", "Element not enabled."}};
             r.add(b);
         },
         "Editor", "ir", "click", "", "Element not enabled."},
        {"a failing default action",
         [](FakeElement& r) {
             auto b = FakeElement{
                 .type = platform::kUiaButton, .name = "Ir", .patterns = {UiaPattern::legacy}};
             b.failures = {{"default_action", "Failed"}};
             r.add(b);
         },
         "Editor", "ir", "click", "", "noUia"},
        {"no toggle", [](FakeElement& r) { r.add(fake_button("Ir")); }, "Editor", "ir", "check", "",
         "noUia"},
    };
    for (const auto& c : cases) {
        testing::FakeInputDesk one;
        one.windows.set_windows({{kEditor, 10, c.title}});
        platform::fake::FakeAccessibility fresh;
        UiaDesk d{one.desk, fresh};
        c.build(fresh.window(kEditor));
        one.state.mark_front_window(kEditor);
        auto reply = pc_uia_act(d, std::nullopt, c.target, std::nullopt, c.action, c.text);
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error(), c.error) << c.name;
        EXPECT_TRUE(fresh.log().empty()) << c.name;
    }
    // The checkout page still has its buttons pressed.
    testing::FakeInputDesk shop;
    shop.windows.set_windows({{kEditor, 10, "Pagamento"}});
    platform::fake::FakeAccessibility tree;
    tree.window(kEditor).add(fake_button("Continuar"));
    UiaDesk d{shop.desk, tree};
    EXPECT_EQ(pc_uia_act(d, "pagamento", "continuar", std::nullopt, "click", ""),
              "Apertei “Continuar”");
    core::set_english_ui(false);
    EXPECT_EQ(
        pc_uia_act(d, "pagamento", "continuar", std::nullopt, "type", "4111111111111111").error(),
        "O Tovel não digita números de cartão nem documentos.");
    EXPECT_EQ(pc_uia_act(d, "pagamento", "continuar", std::nullopt, "type", "x").error(),
              "O Tovel não digita em telas de senha nem de pagamento.");
    EXPECT_EQ(pc_uia_act(d, "pagamento", "voltar", std::nullopt, "click", "").error(),
              "\"voltar\" não foi encontrado nessa janela.");
}

TEST_F(Uia, ActMarksTheWindowAndGivesTheFrontBackOnEveryPath) {
    editor().add(fake_button("OK"));
    for (const char* target : {"ok", "nada"}) {
        fake.sleeps.clear();
        fake.windows.put_in_front(kTerminal);
        // The program comes forward as its button is pressed.
        bool raised = false;
        fake.on_sleep = [&] {
            if (!raised) fake.windows.put_in_front(kEditor), raised = true;
        };
        (void)act(target, "click");
        EXPECT_EQ(fake.state.marked_front_window(), kEditor) << target;
        EXPECT_EQ(fake.windows.foreground(), kTerminal) << target;
    }
    fake.on_sleep = nullptr;
}

TEST_F(Uia, JoinsFieldText) {
    const struct {
        const char *current, *text, *want;
    } cases[] = {
        {"", "a\nb", "a\nb"},
        {"abc", "x", "abc\r\nx"},
        {"abc\n", "x", "abc\nx"},
        {"abc\r", "x", "abc\rx"},
        {"a", "x\r\ny\nz\rw", "a\r\nx\r\ny\r\nz\r\nw"},
    };
    for (const auto& c : cases) EXPECT_EQ(join_field_text(c.current, c.text), c.want) << c.current;
}

TEST_F(Uia, TypesIntoTheField) {
    const struct {
        const char* name;
        std::string value, text, want;
    } cases[] = {
        {"after abc", "abc", "xyz", "abc\r\nxyz"},
        {"after a line break", "abc\n", "xyz", "abc\nxyz"},
        {"into nothing", "", "um\ndois", "um\ndois"},
    };
    for (const auto& c : cases) {
        platform::fake::FakeAccessibility fresh;
        UiaDesk d{fake.desk, fresh};
        fresh.window(kEditor).add(fake_edit("Texto", c.value));
        EXPECT_EQ(pc_uia_type(d, "editor", c.text), "uia") << c.name;
        EXPECT_EQ(fresh.log(), std::vector<std::string>{"set_value Texto=" + c.want}) << c.name;
    }
}

TEST_F(Uia, TypingRefusesOrHandsBack) {
    const struct {
        const char* name;
        std::string title;
        std::function<void(FakeElement&)> build;
        std::string text, error;
    } cases[] = {
        {"an empty Notepad", "Sem título - Bloco de Notas",
         [](FakeElement& r) { r.add(fake_edit("")); }, "x", "noUia"},
        {"a Notepad with text", "notas.txt - Notepad",
         [](FakeElement& r) { r.add(fake_edit("", " texto ")); }, "x", "noUia:end"},
        {"a checkout title", "Checkout", [](FakeElement& r) { r.add(fake_edit("Nome")); }, "x",
         "Tovel doesn't type into password or payment screens."},
        {"a password field", "Login",
         [](FakeElement& r) {
             auto p = fake_edit("Senha");
             p.password = true;
             p.focused = true;
             r.add(p);
         },
         "x", "Tovel doesn't type into password or payment screens."},
        {"no field", "Editor", [](FakeElement& r) { r.add(fake_button("OK")); }, "x", "noUia"},
        {"a card number", "Editor", [](FakeElement& r) { r.add(fake_edit("Nome")); },
         "4111 1111 1111 1111", "Tovel doesn't type card numbers or documents."},
        {"a value that does not take", "Editor",
         [](FakeElement& r) {
             auto f = fake_edit("Nome");
             f.failures = {{"set_value", "E_FAIL"}};
             r.add(f);
         },
         "x", "noUia"},
    };
    for (const auto& c : cases) {
        testing::FakeInputDesk one;
        one.windows.set_windows({{kEditor, 10, c.title}});
        platform::fake::FakeAccessibility fresh;
        UiaDesk d{one.desk, fresh};
        c.build(fresh.window(kEditor));
        auto reply = pc_uia_type(d, c.title, c.text);
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error(), c.error) << c.name;
        EXPECT_TRUE(fresh.log().empty()) << c.name;
    }
}

TEST_F(Uia, PressesCalculatorKeysInOrder) {
    FakeElement& root = editor();
    for (int i = 0; i < 10; ++i) {
        auto key = fake_button(std::to_string(i));
        key.automation_id = "num" + std::to_string(i) + "Button";
        root.add(key);
    }
    for (const char* id : {"plusButton", "equalButton", "multiplyButton"}) {
        auto key = fake_button(id);
        key.automation_id = id;
        root.add(key);
    }
    fake.sleeps.clear();
    EXPECT_EQ(pc_uia_type(desk, "editor", "12 + 3×2\n"), "uia");
    EXPECT_EQ(access.log(), (std::vector<std::string>{"invoke 1", "invoke 2", "invoke plusButton",
                                                      "invoke 3", "invoke multiplyButton",
                                                      "invoke 2", "invoke equalButton"}));
    EXPECT_EQ(std::count(fake.sleeps.begin(), fake.sleeps.end(), 40), 7);

    // An unknown character, or a key the window lacks: nothing is pressed.
    for (const char* text : {"12%", "1-2"}) {
        platform::fake::FakeAccessibility fresh;
        fresh.window(kEditor) = root;
        UiaDesk d{fake.desk, fresh};
        EXPECT_EQ(pc_uia_type(d, "editor", text).error(), "noUia") << text;
        EXPECT_TRUE(fresh.log().empty()) << text;
    }
}

TEST_F(Uia, EditClasses) {
    for (const char* yes : {"Edit", "RichEdit", "RichEdit20W", "RICHEDIT50W", "RichEditD2DPT"})
        EXPECT_TRUE(is_edit_class(yes)) << yes;
    for (const char* no : {"EDIT", "richedit20w", "RichEdi", "Static", ""})
        EXPECT_FALSE(is_edit_class(no)) << no;
}

TEST_F(Uia, PostsToTheOneTextControl) {
    const struct {
        const char* name;
        std::string held, text, posted;
    } cases[] = {
        {"an empty editor", "", "oi\ntudo", "oi\rtudo"},
        {"after text a CR first", "abc", "oi", "\roi"},
        {"a leading break gets no other", "abc", "\r\noi", "\roi"},
        {"nothing still breaks the line", "abc", "", "\r"},
    };
    for (const auto& c : cases) {
        platform::fake::FakeAccessibility fresh;
        UiaDesk d{fake.desk, fresh};
        FakeElement& root = fresh.window(kEditor);
        root.add(FakeElement{.type = platform::kUiaButton, .name = "OK", .class_name = "Button"});
        auto control = fake_edit("", c.held, platform::kUiaDocument);
        control.class_name = "RichEdit20W";
        root.add(control);
        auto hidden = fake_edit("");
        hidden.class_name = "Edit";
        hidden.offscreen = true;
        root.add(hidden);
        ASSERT_TRUE(pc_post_text(d, c.text, "editor")) << c.name;
        EXPECT_EQ(fresh.log(), std::vector<std::string>{"post RichEdit20W=" + c.posted}) << c.name;
    }
    EXPECT_EQ(fake.state.marked_front_window(), kEditor);
    EXPECT_EQ(fake.windows.foreground(), kTerminal);  // never brought forward
}

TEST_F(Uia, PostingPicksItsWindowAndRefuses) {
    // Without a name: the other program in front, else the marked window.
    access.window(kTerminal).add(FakeElement{.class_name = "Edit"});
    access.window(kEditor).add(FakeElement{.class_name = "RichEditD2DPT"});
    access.window(kEditor).add(FakeElement{.class_name = "Edit"});
    ASSERT_TRUE(pc_post_text(desk, "a", std::nullopt));
    fake.windows.put_in_front(kIsland);
    fake.state.mark_front_window(kEditor);
    ASSERT_TRUE(pc_post_text(desk, "b", " "));
    EXPECT_EQ(access.log(), (std::vector<std::string>{"post Edit=a", "post RichEditD2DPT=b"}));

    const struct {
        const char* name;
        std::string title;
        std::vector<std::string> classes;
        std::string text, error;
    } cases[] = {
        {"Senha in the title",
         "Nova Senha",
         {"Edit"},
         "x",
         "Tovel doesn't type into password or payment screens."},
        {"two edit boxes", "Login", {"Edit", "RichEdit20W"}, "x", "noUia"},
        {"none", "Login", {"Static", "richedit"}, "x", "noUia"},
        {"a card number",
         "Editor",
         {"Edit"},
         "4111 1111 1111 1111",
         "Tovel doesn't type card numbers or documents."},
    };
    for (const auto& c : cases) {
        testing::FakeInputDesk one;
        one.windows.set_windows({{kEditor, 10, c.title}});
        platform::fake::FakeAccessibility fresh;
        for (const auto& cls : c.classes) fresh.window(kEditor).add(FakeElement{.class_name = cls});
        UiaDesk d{one.desk, fresh};
        auto posted = pc_post_text(d, c.text, c.title);
        ASSERT_FALSE(posted) << c.name;
        EXPECT_EQ(posted.error(), c.error) << c.name;
        EXPECT_TRUE(fresh.log().empty()) << c.name;
        EXPECT_FALSE(one.state.marked_front_window()) << c.name;
    }
}

}  // namespace
}  // namespace tovel::pc
