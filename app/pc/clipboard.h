#pragma once
// The PC actions' clipboard: putting a text on it, and pasting a text into a
// window through it with the user's own clipboard text put back afterwards.
#include <asio/thread_pool.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "pc/input_state.h"
#include "pc/pc.h"
#include "platform/clipboard.h"

namespace tovel::pc {

// How long a paste leaves the pasted text on the clipboard before the user's
// comes back.
inline constexpr std::chrono::milliseconds kPasteRestoreDelay{400};

// The text becomes the clipboard's.
std::expected<void, std::string> set_clipboard_text(platform::Clipboard& clipboard,
                                                    std::string_view text);

// The sensitive-text guard, then set_clipboard_text.
std::expected<void, std::string> pc_clipboard(platform::Clipboard& clipboard,
                                              std::string_view text);

// tr("The clipboard holds a picture or files, so Tovel didn't paste over it.")
std::string clipboard_not_text_refusal();

// Guards the text, keeps the clipboard's text (a picture or files refuse the
// paste), puts the text with CR LF line breaks there, presses Ctrl+V in the
// named window (else the marked one) and after 400 ms puts the kept text back,
// whatever the press gave.
std::expected<void, std::string> pc_paste_text(InputDesk& desk, platform::Clipboard& clipboard,
                                               std::string_view text,
                                               std::optional<std::string_view> name);

// Every CR LF and then every LF made CR LF.
std::string crlf_line_breaks(std::string_view text);

// pc_clipboard on the main thread, pc_paste_text on the blocking pool.
std::vector<core::CommandSpec> clipboard_command_rows(
    std::shared_ptr<InputDesk> desk, std::shared_ptr<platform::Clipboard> clipboard,
    std::shared_ptr<const PcServices> services, asio::thread_pool& blocking);

}  // namespace tovel::pc
