#pragma once
// Other programs' controls through the accessibility tree: the usable
// elements of a window with Portuguese role words, the outline the model
// reads, pressing, ticking, opening and writing into them, typing into the
// focused field or a calculator's keys, and posting characters to a window's
// own text control without bringing it to the front.
#include <asio/thread_pool.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "pc/input_state.h"
#include "pc/pc.h"
#include "platform/uia.h"

namespace tovel::pc {

// The answer by which the pages know to fall back to keyboard, clipboard or
// the screen; "noUia:end" asks them to type at the end of the text.
inline constexpr std::string_view kNoUia = "noUia";
inline constexpr std::string_view kNoUiaEnd = "noUia:end";

inline constexpr std::size_t kWalkLimit = 900;
inline constexpr std::size_t kOutlineLimit = 150;

enum class Toggle { none, on, off };

struct UiaElement {
    std::string name;                  // trimmed; empty when unreadable
    std::optional<std::string> value;  // fields and lists with a value only; "•••" for a password
    std::string_view role;
    bool enabled = true;
    Toggle toggle = Toggle::none;
    std::string automation_id;
    platform::UiaRef element;
};

// The role word of a control type; none for types that give no record.
std::optional<std::string_view> role_of(int control_type);

struct WindowElements {
    platform::UiaRef root;
    std::vector<UiaElement> elements;  // in walk order
};
// The window's usable elements, breadth first, at most 900 elements taken;
// the system's message when its root element cannot be had or the program
// stops answering.
std::expected<WindowElements, std::string> collect_elements(platform::Automation& automation,
                                                            const platform::UiaWindow& window);

// What the accessibility commands act on: the windows and input state, and
// where automation objects come from.
struct UiaDesk {
    InputDesk& input;
    platform::Accessibility& accessibility;
};

// The outline of the window (named, else the other program's in front, else
// the marked one), its first 150 records.
std::expected<std::string, std::string> pc_uia_read(UiaDesk& desk,
                                                    std::optional<std::string_view> window);

// The current value, a line break unless it ends in one, then the text with
// its line breaks made CR LF; the text alone into an empty value.
std::string join_field_text(std::string_view current, std::string_view text);

// Presses, ticks, opens or writes into the element named `target`; a
// Portuguese sentence saying what it did.
std::expected<std::string, std::string> pc_uia_act(UiaDesk& desk,
                                                   std::optional<std::string_view> window,
                                                   std::string_view target,
                                                   std::optional<std::string_view> kind,
                                                   std::string_view action, std::string_view text);

// Types the text into the window's field, or a calculator's keys; "uia".
std::expected<std::string, std::string> pc_uia_type(UiaDesk& desk,
                                                    std::optional<std::string_view> window,
                                                    std::string_view text);

// Posts the text to the one text control of the window (named, else the
// other program's in front, else the marked one) and marks the window.
std::expected<void, std::string> pc_post_text(UiaDesk& desk, std::string_view text,
                                              std::optional<std::string_view> name);

// Whether a control of that class takes posted characters as an edit box.
bool is_edit_class(std::string_view class_name);

// pc_uia_read, pc_uia_act, pc_uia_type and pc_post_text, each on the blocking pool.
std::vector<core::CommandSpec> uia_command_rows(
    std::shared_ptr<InputDesk> desk, std::shared_ptr<platform::Accessibility> accessibility,
    std::shared_ptr<const PcServices> services, asio::thread_pool& blocking);

}  // namespace tovel::pc
