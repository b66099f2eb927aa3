#pragma once
// What both ends of the hook pipe agree on: the pipe's name, the request kinds
// and the size and time limits. `tovel` serves the pipe, `tovel-hook` is its client.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovel::pipe_protocol {

inline constexpr std::string_view kPipePrefix = R"(\\.\pipe\tovel-)";

// "\\.\pipe\tovel-" and the user's identifier; else USERNAME when it is set and
// valid UTF-8; else "user".
std::string pipe_name_for(const std::optional<std::string>& user_sid);
// The name for the user this process runs as.
std::string hook_pipe_name();

// Values of `tovel_kind`.
inline constexpr std::string_view kKindStatusLine = "statusline";
inline constexpr std::string_view kKindConsent = "consent";
inline constexpr std::string_view kKindQuestion = "ask_user_question";

// The server reads a request in pieces and stops after the read that brings it
// above the limit.
inline constexpr std::size_t kMaxRequestBytes = 1'048'576;
inline constexpr std::size_t kServerReadPiece = 4096;
inline constexpr std::size_t kClientReadPiece = 1024;
// Longer string values of event, question and consent lines are cut.
inline constexpr std::size_t kMaxStringBytes = 2000;

// The timing contract; each side gives up silently when its limit passes.
inline constexpr auto kConnectRetry = std::chrono::milliseconds(15);
inline constexpr auto kConnectLimit = std::chrono::milliseconds(300);
inline constexpr auto kAckLimit = std::chrono::milliseconds(800);
inline constexpr auto kPermissionAnswerLimit = std::chrono::seconds(108);
inline constexpr auto kQuestionAnswerLimit = std::chrono::seconds(123);
inline constexpr auto kClientPermissionLimit = std::chrono::seconds(110);
inline constexpr auto kClientConsentLimit = std::chrono::seconds(115);
inline constexpr auto kClientQuestionLimit = std::chrono::seconds(125);
inline constexpr auto kClientSendLimit = std::chrono::seconds(2);

bool is_valid_utf8(std::string_view text);
// The text without white space at either end.
std::string_view trim_white(std::string_view text);
// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace tovel::pipe_protocol
