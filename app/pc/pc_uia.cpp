#include "pc/pc_uia.h"

#include <algorithm>
#include <array>
#include <deque>
#include <utility>

#include "core/dispatch.h"
#include "core/text.h"
#include "core/utf8.h"
#include "pc/names.h"
#include "pc/pool_work.h"
#include "pc/sensitive.h"
#include "pc/windows.h"

namespace tovel::pc {

namespace {

using platform::Automation;
using platform::UiaPattern;
using platform::UiaRef;
using std::chrono::milliseconds;

constexpr milliseconds kCalculatorKeyWait{40};
constexpr std::string_view kField = "campo";
constexpr std::string_view kList = "lista";
constexpr std::string_view kBox = "caixa";
constexpr std::string_view kOption = "opção";

// Title words that stop posting characters (the accessibility commands
// refuse a longer list).
constexpr std::array<std::string_view, 5> kPostTitleWords = {"senha", "password", "pagamento",
                                                             "payment", "checkout"};

std::string no_uia() { return std::string(kNoUia); }

std::string password_screen_refusal() {
    return core::tr("Tovel doesn't type into password or payment screens.");
}

bool holds_any(std::string_view text, std::span<const std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// The first `limit` characters.
std::string first_chars(std::string_view text, std::size_t limit) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < limit && at < text.size(); ++n) at += next_char(text, at).size;
    return std::string(text.substr(0, at));
}

std::string one_line(std::string_view value) {
    std::string out(value);
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return first_chars(out, 60);
}

// Which roles a folded kind lets a name match; none means every role.
std::optional<std::vector<std::string_view>> kind_roles(std::optional<std::string_view> kind) {
    if (!kind) return std::nullopt;
    const std::string k = normalize_name(*kind);
    auto is = [&](std::initializer_list<std::string_view> words) {
        return std::find(words.begin(), words.end(), k) != words.end();
    };
    if (is({"aba", "tab", "item", "opcao"})) return {{"item", "aba", "opção", "menu"}};
    if (is({"edit", "campo", "field", "texto", "caixa de texto"}))
        return {{"campo", "texto", "lista"}};
    if (is({"caixa", "marcar", "checkbox"})) return {{"caixa", "opção"}};
    if (is({"botao", "button"})) return {{"botão", "menu", "link", "aba", "item"}};
    if (is({"lista", "combo"})) return {{"lista"}};
    if (is({"link"})) return {{"link"}};
    if (is({"menu"})) return {{"menu"}};
    return std::nullopt;
}

bool offers(Automation& a, const UiaRef& e, UiaPattern p) {
    return a.has_pattern(e, p).value_or(false);
}

// The focused field when it is one; otherwise the first field that says it
// is not read-only.
std::optional<std::size_t> find_text_field(Automation& a, const WindowElements& tree) {
    if (auto focused = a.focused_element(tree.root); focused && *focused) {
        for (std::size_t i = 0; i < tree.elements.size(); ++i) {
            if (!a.same(*focused, tree.elements[i].element)) continue;
            if (tree.elements[i].role == kField) return i;
            break;
        }
    }
    for (std::size_t i = 0; i < tree.elements.size(); ++i) {
        const UiaElement& e = tree.elements[i];
        if (e.role != kField || !offers(a, e.element, UiaPattern::value)) continue;
        auto read_only = a.value_read_only(e.element);
        if (read_only && !*read_only) return i;
    }
    return std::nullopt;
}

bool field_has_text(Automation& a, const UiaRef& e) {
    if (!offers(a, e, UiaPattern::value)) return false;
    auto value = a.value(e);
    return value && !core::trim_white_space(*value).empty();
}

std::string label_of(const UiaElement& e) {
    return e.name.empty() ? std::string("o campo") : "\u201C" + e.name + "\u201D";
}

// The automation object and the window's elements, or the failure's text.
struct Walked {
    std::unique_ptr<Automation> automation;
    WindowElements tree;
};
std::expected<Walked, std::string> walk_window(UiaDesk& desk, const NamedWindow& window) {
    auto automation = desk.accessibility.create_automation();
    if (!automation) return std::unexpected(std::move(automation.error()));
    const platform::UiaWindow target{
        window.handle, desk.input.windows.window_process_id(window.handle).value_or(0),
        window.title};
    auto tree = collect_elements(**automation, target);
    if (!tree) return std::unexpected(std::move(tree.error()));
    return Walked{std::move(*automation), std::move(*tree)};
}

// Writes `text` after the field's value (none for "replace"); "noUia" when
// the field takes no value.
std::expected<void, std::string> write_field(Automation& a, const UiaRef& e, std::string_view text,
                                             bool replace) {
    if (!offers(a, e, UiaPattern::value)) return std::unexpected(no_uia());
    auto read_only = a.value_read_only(e);
    if (!read_only || *read_only) return std::unexpected(no_uia());
    const std::string current = replace ? std::string() : a.value(e).value_or("");
    if (!a.set_value(e, join_field_text(current, text))) return std::unexpected(no_uia());
    return {};
}

std::expected<std::string, std::string> act_on(Automation& a, const UiaElement& e,
                                               std::string_view action, std::string_view text,
                                               bool sensitive) {
    const bool replace = action == "replace";
    if (replace || action == "type" || action == "append") {
        if (sensitive || a.password(e.element).value_or(false))
            return std::unexpected(password_screen_refusal());
        if (auto written = write_field(a, e.element, text, replace); !written)
            return std::unexpected(std::move(written.error()));
        return (replace ? "Escrevi em " : "Acrescentei em ") + label_of(e);
    }
    if (action == "check" || action == "uncheck") {
        if (!offers(a, e.element, UiaPattern::toggle)) return std::unexpected(no_uia());
        const bool check = action == "check";
        const bool ticked = a.toggle_state(e.element).value_or(platform::ToggleState::off) ==
                            platform::ToggleState::on;
        if (check != ticked)
            if (auto toggled = a.toggle(e.element); !toggled)
                return std::unexpected(std::move(toggled.error()));
        return (check ? "Marquei " : "Desmarquei ") + label_of(e);
    }
    if (action == "expand") {
        if (!offers(a, e.element, UiaPattern::expand_collapse)) return std::unexpected(no_uia());
        if (auto opened = a.expand(e.element); !opened)
            return std::unexpected(std::move(opened.error()));
        return "Abri " + label_of(e);
    }
    std::expected<void, std::string> pressed;
    if (offers(a, e.element, UiaPattern::invoke)) {
        pressed = a.invoke(e.element);
    } else if (offers(a, e.element, UiaPattern::selection_item)) {
        pressed = a.select(e.element);
    } else if (offers(a, e.element, UiaPattern::toggle)) {
        pressed = a.toggle(e.element);
    } else if (offers(a, e.element, UiaPattern::expand_collapse)) {
        pressed = a.expand(e.element);
    } else if (!offers(a, e.element, UiaPattern::legacy) || !a.do_default_action(e.element)) {
        return std::unexpected(no_uia());
    }
    if (!pressed) return std::unexpected(std::move(pressed.error()));
    return "Apertei " + label_of(e);
}

std::optional<std::string_view> calculator_key(char32_t c) {
    if (c >= U'0' && c <= U'9') {
        static constexpr std::array<std::string_view, 10> digits = {
            "num0Button", "num1Button", "num2Button", "num3Button", "num4Button",
            "num5Button", "num6Button", "num7Button", "num8Button", "num9Button"};
        return digits[c - U'0'];
    }
    switch (c) {
        case U'+':
            return "plusButton";
        case U'-':
            return "minusButton";
        case U'*':
        case U'x':
        case U'X':
        case U'\u00D7':
            return "multiplyButton";
        case U'/':
        case U'\u00F7':
            return "divideButton";
        case U',':
        case U'.':
            return "decimalSeparatorButton";
        case U'(':
            return "openParenthesisButton";
        case U')':
            return "closeParenthesisButton";
        case U'=':
        case U'\n':
            return "equalButton";
        default:
            return std::nullopt;
    }
}

std::expected<std::string, std::string> press_calculator(UiaDesk& desk, Automation& a,
                                                         const WindowElements& tree,
                                                         std::string_view text) {
    std::vector<UiaRef> keys;
    for (std::size_t at = 0; at < text.size();) {
        const Char c = next_char(text, at);
        at += c.size;
        auto id = calculator_key(c.code);
        if (!id) {
            if (c.valid && core::is_white_space(c.code)) continue;
            return std::unexpected(no_uia());
        }
        auto it = std::find_if(tree.elements.begin(), tree.elements.end(),
                               [&](const UiaElement& e) { return e.automation_id == *id; });
        if (it == tree.elements.end()) return std::unexpected(no_uia());
        keys.push_back(it->element);
    }
    // All the keys' patterns first: one missing presses nothing.
    for (const UiaRef& key : keys)
        if (!offers(a, key, UiaPattern::invoke)) return std::unexpected(no_uia());
    for (const UiaRef& key : keys) {
        if (auto pressed = a.invoke(key); !pressed)
            return std::unexpected(std::move(pressed.error()));
        desk.input.sleep(kCalculatorKeyWait);
    }
    return std::string("uia");
}

std::expected<std::string, std::string> type_into(UiaDesk& desk, const NamedWindow& window,
                                                  std::string_view text) {
    const std::string title = normalize_name(window.title);
    const bool notepad = title.find("bloco de notas") != std::string::npos ||
                         title.find("notepad") != std::string::npos;
    auto walked = walk_window(desk, window);
    if (!walked) return std::unexpected(std::move(walked.error()));
    Automation& a = *walked->automation;
    const WindowElements& tree = walked->tree;
    if (std::any_of(tree.elements.begin(), tree.elements.end(),
                    [](const UiaElement& e) { return e.automation_id == "num7Button"; }))
        return press_calculator(desk, a, tree, text);
    auto field = find_text_field(a, tree);
    if (!field) return std::unexpected(no_uia());
    const UiaRef& e = tree.elements[*field].element;
    if (window.sensitive || a.password(e).value_or(false))
        return std::unexpected(password_screen_refusal());
    // Notepad is typed into with the keyboard, at the end when it holds text.
    if (notepad) return std::unexpected(std::string(field_has_text(a, e) ? kNoUiaEnd : kNoUia));
    if (auto written = write_field(a, e, text, false); !written)
        return std::unexpected(std::move(written.error()));
    const std::string_view first_line =
        core::trim_white_space(text.substr(0, std::min(text.find('\n'), text.size())));
    auto now = a.value(e);
    if (!now || now->find(first_line) == std::string::npos) return std::unexpected(no_uia());
    return std::string("uia");
}

std::u16string posted_units(std::string_view text) {
    std::u16string out;
    for (std::size_t at = 0; at < text.size();) {
        const Char c = next_char(text, at);
        at += c.size;
        if (c.code == U'\r') {
            // CR LF and a lone CR are one break alike.
            if (at < text.size() && text[at] == '\n') ++at;
            out += u'\r';
        } else if (c.code == U'\n') {
            out += u'\r';
        } else if (!c.valid) {
            out += u'\uFFFD';
        } else if (c.code >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c.code - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c.code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c.code);
        }
    }
    return out;
}

std::optional<std::string_view> optional_view(const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

}  // namespace

std::optional<std::string_view> role_of(int control_type) {
    switch (control_type) {
        case platform::kUiaButton:
        case platform::kUiaSplitButton:
            return "botão";
        case platform::kUiaCheckBox:
            return kBox;
        case platform::kUiaComboBox:
            return kList;
        case platform::kUiaEdit:
        case platform::kUiaDocument:
            return kField;
        case platform::kUiaHyperlink:
            return "link";
        case platform::kUiaListItem:
        case platform::kUiaTreeItem:
        case platform::kUiaDataItem:
            return "item";
        case platform::kUiaMenuItem:
            return "menu";
        case platform::kUiaRadioButton:
            return kOption;
        case platform::kUiaSlider:
            return "controle";
        case platform::kUiaTabItem:
            return "aba";
        default:
            return std::nullopt;
    }
}

std::expected<WindowElements, std::string> collect_elements(Automation& a,
                                                            const platform::UiaWindow& window) {
    auto root = a.element_from_window(window);
    if (!root) return std::unexpected(std::move(root.error()));
    WindowElements out{*root, {}};
    std::deque<UiaRef> queue{*root};
    for (std::size_t taken = 0; taken < kWalkLimit && !queue.empty(); ++taken) {
        UiaRef e = std::move(queue.front());
        queue.pop_front();
        // Children past the limit would never be taken.
        const std::size_t room =
            kWalkLimit - taken - 1 - std::min(queue.size(), kWalkLimit - taken - 1);
        for (UiaRef& child : a.children(e, room)) queue.push_back(std::move(child));
        if (auto gone = a.unanswered()) return std::unexpected(*gone);
        auto type = a.control_type(e);
        if (!type) continue;
        auto role = role_of(*type);
        if (!role) continue;
        if (a.offscreen(e).value_or(false) && *role != kField) continue;
        UiaElement record;
        record.role = *role;
        record.name = std::string(trim_blanks(a.name(e).value_or("")));
        record.automation_id = a.automation_id(e).value_or("");
        record.enabled = a.enabled(e).value_or(true);
        const bool password = a.password(e).value_or(false);
        if ((*role == kField || *role == kList) && offers(a, e, UiaPattern::value))
            record.value = password ? std::string("\u2022\u2022\u2022") : a.value(e).value_or("");
        if ((*role == kBox || *role == kOption) && offers(a, e, UiaPattern::toggle)) {
            if (auto state = a.toggle_state(e))
                record.toggle = *state == platform::ToggleState::on ? Toggle::on : Toggle::off;
        }
        if (record.name.empty() && *role != kField) continue;
        record.element = std::move(e);
        out.elements.push_back(std::move(record));
    }
    if (auto gone = a.unanswered()) return std::unexpected(*gone);
    return out;
}

std::expected<std::string, std::string> pc_uia_read(UiaDesk& desk,
                                                    std::optional<std::string_view> window) {
    auto found = find_window_by_name(desk.input, window);
    if (!found) return std::unexpected(std::move(found.error()));
    auto walked = walk_window(desk, *found);
    if (!walked) return std::unexpected(std::move(walked.error()));
    const auto& elements = walked->tree.elements;
    std::string out = "Janela \"" + found->title + "\":\n";
    if (elements.empty()) out += "(nada que dê para usar sem o mouse)\n";
    for (std::size_t i = 0; i < elements.size() && i < kOutlineLimit; ++i) {
        const UiaElement& e = elements[i];
        out += "- " + std::string(e.role) + " \"" + e.name + "\"";
        if (e.value) out += " = \"" + one_line(*e.value) + "\"";
        if (e.toggle == Toggle::on) out += " [marcada]";
        if (e.toggle == Toggle::off) out += " [desmarcada]";
        if (!e.enabled) out += " (desativado)";
        out += "\n";
    }
    return out;
}

std::string join_field_text(std::string_view current, std::string_view text) {
    if (current.empty()) return std::string(text);
    std::string out(current);
    if (!current.ends_with('\r') && !current.ends_with('\n')) out += "\r\n";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

std::expected<std::string, std::string> pc_uia_act(UiaDesk& desk,
                                                   std::optional<std::string_view> window,
                                                   std::string_view target,
                                                   std::optional<std::string_view> kind,
                                                   std::string_view action, std::string_view text) {
    const bool text_action = action == "type" || action == "append" || action == "replace";
    // Writing into a field puts text into another program, as typing does.
    if (text_action && guard_sensitive_text(text)) return std::unexpected(sensitive_text_refusal());
    auto found = find_window_by_name(desk.input, window);
    if (!found) return std::unexpected(std::move(found.error()));
    desk.input.state.mark_front_window(found->handle);
    const auto [was_other, previous] = foreground_other_window(desk.input);
    auto result = [&]() -> std::expected<std::string, std::string> {
        auto walked = walk_window(desk, *found);
        if (!walked) return std::unexpected(std::move(walked.error()));
        Automation& a = *walked->automation;
        const auto& elements = walked->tree.elements;
        const std::string folded = normalize_name(target);
        const auto allowed = kind_roles(kind);
        std::optional<NameMatch> best;
        if (!folded.empty()) {
            for (std::size_t i = 0; i < elements.size(); ++i) {
                const UiaElement& e = elements[i];
                if (allowed &&
                    std::find(allowed->begin(), allowed->end(), e.role) == allowed->end())
                    continue;
                auto match = name_matches(folded, i, e.name, e.enabled);
                if (!match) continue;
                if (!best || std::tie(match->rank, match->disabled, match->index) <
                                 std::tie(best->rank, best->disabled, best->index))
                    best = match;
            }
        }
        std::optional<std::size_t> chosen;
        if (best) chosen = best->index;
        if (!chosen && text_action) chosen = find_text_field(a, walked->tree);
        if (!chosen)
            return std::unexpected(core::tr("\"{name}\" wasn't found in that window.",
                                            {{"name", std::string(target)}}));
        return act_on(a, elements[*chosen], action, text, found->sensitive);
    }();
    restore_front(desk.input, was_other, previous, found->handle);
    return result;
}

std::expected<std::string, std::string> pc_uia_type(UiaDesk& desk,
                                                    std::optional<std::string_view> window,
                                                    std::string_view text) {
    if (guard_sensitive_text(text)) return std::unexpected(sensitive_text_refusal());
    auto found = find_window_by_name(desk.input, window);
    if (!found) return std::unexpected(std::move(found.error()));
    const auto [was_other, previous] = foreground_other_window(desk.input);
    auto result = type_into(desk, *found, text);
    restore_front(desk.input, was_other, previous, found->handle);
    return result;
}

bool is_edit_class(std::string_view c) {
    return c == "Edit" ||
           (c.size() >= 8 && (c.starts_with("RichEdit") || c.starts_with("RICHEDIT")));
}

std::expected<void, std::string> pc_post_text(UiaDesk& desk, std::string_view text,
                                              std::optional<std::string_view> name) {
    if (guard_sensitive_text(text)) return std::unexpected(sensitive_text_refusal());
    std::optional<WindowInfo> found;
    if (name && !trim_blanks(*name).empty()) {
        found = find_window(desk.input, false, 0, trim_blanks(*name));
    } else {
        auto [other, front] = foreground_other_window(desk.input);
        std::optional<WindowHandle> handle;
        if (other)
            handle = front;
        else
            handle = desk.input.state.marked_front_window();
        if (handle) found = find_window(desk.input, true, *handle, std::nullopt);
    }
    if (!found) return std::unexpected(window_not_found_text());
    if (holds_any(normalize_name(found->title), kPostTitleWords))
        return std::unexpected(password_screen_refusal());
    // A program without an accessibility tree has no control to post to.
    auto automation = desk.accessibility.create_automation();
    if (!automation) return std::unexpected(no_uia());
    Automation& a = **automation;
    auto root = a.element_from_window(
        {found->handle, desk.input.windows.window_process_id(found->handle).value_or(0),
         found->title});
    if (!root) return std::unexpected(no_uia());
    const auto controls = a.text_controls(*root);
    const platform::TextControl* pick = nullptr;
    for (const auto& c : controls)
        if (c.class_name == "RichEditD2DPT") {
            pick = &c;
            break;
        }
    if (!pick) {
        std::size_t edits = 0;
        for (const auto& c : controls)
            if (is_edit_class(c.class_name)) ++edits, pick = &c;
        if (edits != 1) return std::unexpected(no_uia());
    }
    std::u16string units = posted_units(text);
    const std::size_t held = a.text_length(pick->element).value_or(0);
    if (held > 0 && !units.starts_with(u'\r')) units.insert(units.begin(), u'\r');
    a.post_chars(pick->element, units);
    desk.input.state.mark_front_window(found->handle);
    return {};
}

std::vector<core::CommandSpec> uia_command_rows(
    std::shared_ptr<InputDesk> desk, std::shared_ptr<platform::Accessibility> accessibility,
    std::shared_ptr<const PcServices> services, asio::thread_pool& blocking) {
    using core::Invocation;
    using core::Json;
    using core::Responder;
    std::vector<core::CommandSpec> rows;
    // The gate, then the work on the pool with a desk of its own.
    auto post = [desk, accessibility, services, &blocking](
                    const Invocation& inv, Responder respond,
                    std::function<core::Reply(UiaDesk&)> work) {
        if (auto gate = pass_gate(*services, inv.command); !gate)
            return respond(std::unexpected(std::move(gate.error())));
        post_reply_work(blocking, inv.command, std::move(respond),
                        [desk, accessibility, work = std::move(work)] {
                            UiaDesk d{*desk, *accessibility};
                            return work(d);
                        });
    };
    auto text_reply = [](std::expected<std::string, std::string> r) -> core::Reply {
        if (!r) return std::unexpected(std::move(r.error()));
        return Json(std::move(*r));
    };
    rows.push_back(
        command_row("pc_uia_read", [post, text_reply](const Invocation& inv, Responder respond) {
            auto window = core::arg<std::optional<std::string>>(inv, "window");
            if (!window) return respond(std::unexpected(window.error()));
            post(inv, std::move(respond), [window = std::move(*window), text_reply](UiaDesk& d) {
                return text_reply(pc_uia_read(d, optional_view(window)));
            });
        }));
    rows.push_back(
        command_row("pc_uia_act", [post, text_reply](const Invocation& inv, Responder respond) {
            auto window = core::arg<std::optional<std::string>>(inv, "window");
            if (!window) return respond(std::unexpected(window.error()));
            auto target = core::arg<std::string>(inv, "target");
            if (!target) return respond(std::unexpected(target.error()));
            auto kind = core::arg<std::optional<std::string>>(inv, "kind");
            if (!kind) return respond(std::unexpected(kind.error()));
            auto action = core::arg<std::string>(inv, "action");
            if (!action) return respond(std::unexpected(action.error()));
            auto text = core::arg<std::optional<std::string>>(inv, "text");
            if (!text) return respond(std::unexpected(text.error()));
            post(inv, std::move(respond),
                 [window = std::move(*window), target = std::move(*target), kind = std::move(*kind),
                  action = std::move(*action), text = text->value_or(""), text_reply](UiaDesk& d) {
                     return text_reply(pc_uia_act(d, optional_view(window), target,
                                                  optional_view(kind), action, text));
                 });
        }));
    rows.push_back(
        command_row("pc_uia_type", [post, text_reply](const Invocation& inv, Responder respond) {
            auto window = core::arg<std::optional<std::string>>(inv, "window");
            if (!window) return respond(std::unexpected(window.error()));
            auto text = core::arg<std::string>(inv, "text");
            if (!text) return respond(std::unexpected(text.error()));
            post(inv, std::move(respond),
                 [window = std::move(*window), text = std::move(*text), text_reply](UiaDesk& d) {
                     return text_reply(pc_uia_type(d, optional_view(window), text));
                 });
        }));
    rows.push_back(command_row("pc_post_text", [post](const Invocation& inv, Responder respond) {
        auto text = core::arg<std::string>(inv, "text");
        if (!text) return respond(std::unexpected(text.error()));
        auto name = core::arg<std::optional<std::string>>(inv, "name");
        if (!name) return respond(std::unexpected(name.error()));
        post(inv, std::move(respond),
             [text = std::move(*text), name = std::move(*name)](UiaDesk& d) -> core::Reply {
                 auto done = pc_post_text(d, text, optional_view(name));
                 if (!done) return std::unexpected(std::move(done.error()));
                 return Json(nullptr);
             });
    }));
    return rows;
}

}  // namespace tovel::pc
