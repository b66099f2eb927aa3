#pragma once
// Files sent through the hidden WhatsApp page. One script text of a whole
// file would freeze the program, so a file goes into the page in base64
// pieces (the bridge's `part`), then the page is told to send what it put
// together. A file named by path is read one piece at a time; only files of
// the island's inbox may go, since the island shows outside text that could
// otherwise name any file of the user.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/command.h"
#include "core/host.h"
#include "core/json.h"
#include "messaging/whatsapp.h"

namespace asio {
class thread_pool;
}

namespace tovel::whatsapp {

inline constexpr std::uint64_t kSendMax = 2'147'483'648;      // 2 GiB
inline constexpr std::size_t kBytePiece = 786'432;            // its base64 is 1 MiB
inline constexpr std::size_t kTextPiece = 1'048'576;          // base64 as it came
inline constexpr std::uint64_t kAlwaysDocAbove = 67'108'864;  // 64 MiB
inline constexpr std::chrono::milliseconds kPieceGap{12};
inline constexpr std::string_view kFallbackName = "arquivo";
inline constexpr std::string_view kOctetStream = "application/octet-stream";

// The type of a file by the text after the last "." of its name, ASCII
// letters in any case; octet-stream for the rest and for no ".".
std::string_view mime_for_name(std::string_view name);
// A file above 64 MiB goes as a document whatever its type.
void mark_doc_if_large(core::Json& command, std::uint64_t size);

// What a send reads its bytes from.
struct WaFile {
    std::shared_ptr<std::ifstream> in;
    std::uint64_t size = 0;
};
using WaBytes = std::shared_ptr<const std::string>;
using WaSendSource = std::variant<WaFile, std::string /* base64 text */, WaBytes>;

// A send as it was asked: wa_ask's "sendFile" or big "sendMedia" command, or
// wa_send_bytes' command with the body.
struct SendRequest {
    core::Json command;
    WaBytes bytes;  // only from wa_send_bytes
};
struct PreparedSend {
    WaSendSource source;
    core::Json command;  // "do": "sendMedia" and the page's keys
};
// Checks, opens and names (blocking): "noPath", "noFile", "tooBig",
// "badData", or the open error's text.
std::expected<PreparedSend, std::string> prepare_wa_media(SendRequest request);

// wa_send_bytes' checks of the raw call: its command, or "noBytes", "noMeta",
// "badMeta", "noChat".
std::expected<core::Json, std::string> bytes_command(const core::Invocation& inv);

// The wait between pieces; the program's is a timer, a test's a virtual clock.
using Pause = std::function<asio::awaitable<void>(std::chrono::milliseconds)>;

class Sender : public std::enable_shared_from_this<Sender> {
  public:
    struct Parts {
        core::Host& host;  // wa-failed
        Window window;     // its exists and evaluate
        std::function<bool()> enabled;
        asio::any_io_executor executor;
        asio::thread_pool& blocking;
        Pause pause;                     // none: a steady timer
        std::function<void()> finished;  // told after each send (tests)
    };
    static std::shared_ptr<Sender> create(Parts parts);

    // wa_ask's "sendFile" and big "sendMedia": the outcome comes as an event.
    void send(core::Json command);
    // wa_send_bytes: null once the send has started, else the error.
    core::Reply wa_send_bytes(const core::Invocation& inv);

    asio::awaitable<void> send_in_pieces(SendRequest request);
    void report_send_failure(const std::string& error);

  private:
    explicit Sender(Parts parts) : p_(std::move(parts)) {}
    void start(SendRequest request);
    asio::awaitable<std::expected<void, std::string>> hand_over(PreparedSend prepared);

    Parts p_;
};

// The row of wa_send_bytes.
std::vector<core::CommandSpec> send_command_rows(std::shared_ptr<Sender> sender);

}  // namespace tovel::whatsapp
