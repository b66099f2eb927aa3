#include "pc/clipboard.h"

#include <utility>

#include "core/dispatch.h"
#include "core/text.h"
#include "pc/keyboard.h"
#include "pc/pool_work.h"
#include "pc/sensitive.h"

namespace tovel::pc {

using core::Invocation;
using core::Json;
using core::Responder;

std::expected<void, std::string> set_clipboard_text(platform::Clipboard& clipboard,
                                                    std::string_view text) {
    return clipboard.set_text(text);
}

std::expected<void, std::string> pc_clipboard(platform::Clipboard& clipboard,
                                              std::string_view text) {
    if (guard_sensitive_text(text)) return std::unexpected(sensitive_text_refusal());
    return set_clipboard_text(clipboard, text);
}

std::string clipboard_not_text_refusal() {
    return core::tr("The clipboard holds a picture or files, so Tovel didn't paste over it.");
}

std::string crlf_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n') out += '\r';
        out += text[i];
    }
    return out;
}

std::expected<void, std::string> pc_paste_text(InputDesk& desk, platform::Clipboard& clipboard,
                                               std::string_view text,
                                               std::optional<std::string_view> name) {
    if (guard_sensitive_text(text)) return std::unexpected(sensitive_text_refusal());
    // An owner that does not answer counts as a clipboard that cannot be kept.
    auto held = clipboard.read();
    if (!held || held->kind == platform::ClipboardContent::Kind::other)
        return std::unexpected(clipboard_not_text_refusal());
    std::string saved =
        held->kind == platform::ClipboardContent::Kind::text ? std::move(held->text) : "";
    if (auto put = set_clipboard_text(clipboard, crlf_line_breaks(text)); !put)
        return std::unexpected(std::move(put.error()));
    auto pressed = press_ctrl_letter(desk, 'v', std::nullopt, name);
    desk.sleep(kPasteRestoreDelay);
    (void)set_clipboard_text(clipboard, saved);
    return pressed;
}

std::vector<core::CommandSpec> clipboard_command_rows(
    std::shared_ptr<InputDesk> desk, std::shared_ptr<platform::Clipboard> clipboard,
    std::shared_ptr<const PcServices> services, asio::thread_pool& blocking) {
    std::vector<core::CommandSpec> rows;
    rows.push_back(command_row("pc_clipboard",
                               [clipboard, services](const Invocation& inv, Responder respond) {
                                   auto text = core::arg<std::string>(inv, "text");
                                   if (!text) return respond(std::unexpected(text.error()));
                                   if (auto gate = pass_gate(*services, inv.command); !gate)
                                       return respond(std::unexpected(std::move(gate.error())));
                                   auto done = pc_clipboard(*clipboard, *text);
                                   if (!done)
                                       return respond(std::unexpected(std::move(done.error())));
                                   respond(Json(nullptr));
                               }));
    rows.push_back(command_row("pc_paste_text", [desk, clipboard, services, &blocking](
                                                    const Invocation& inv, Responder respond) {
        auto text = core::arg<std::string>(inv, "text");
        if (!text) return respond(std::unexpected(text.error()));
        auto name = core::arg<std::optional<std::string>>(inv, "name");
        if (!name) return respond(std::unexpected(name.error()));
        if (auto gate = pass_gate(*services, inv.command); !gate)
            return respond(std::unexpected(std::move(gate.error())));
        post_reply_work(
            blocking, inv.command, std::move(respond),
            [desk, clipboard, text = std::move(*text), name = std::move(*name)]() -> core::Reply {
                auto done =
                    pc_paste_text(*desk, *clipboard, text,
                                  name ? std::optional<std::string_view>(*name) : std::nullopt);
                if (!done) return std::unexpected(std::move(done.error()));
                return Json(nullptr);
            });
    }));
    return rows;
}

}  // namespace tovel::pc
