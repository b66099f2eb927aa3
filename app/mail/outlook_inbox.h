#pragma once
// Microsoft Graph for Outlook accounts: one request discipline (a bearer token,
// one retry after a 401 with a fresh token, one mapping of failed answers to
// the pages' error words) and the batches that mark messages read.
#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "core/json.h"
#include "mail/outlook.h"

namespace tovel::mail {

struct MailServices;

// The error text of a failed Graph answer.
std::string graph_error_text(int status, std::string_view body);

// One request under the discipline; the 2xx body, or the error text. A
// failed read of a 2xx body is "offline".
asio::awaitable<std::expected<std::string, std::string>> graph_request(MailServices& services,
                                                                       std::string account,
                                                                       core::http::Request request);

asio::awaitable<std::expected<core::Json, std::string>> graph_get_json(MailServices& services,
                                                                       std::string account,
                                                                       std::string url,
                                                                       FormPairs query);
asio::awaitable<std::expected<std::string, std::string>> graph_get_bytes(MailServices& services,
                                                                         std::string account,
                                                                         std::string url);

// The ids 20 to a batch; the first failing batch ends the call.
asio::awaitable<std::expected<void, std::string>> outlook_mark_read_batch(
    MailServices& services, std::string account, std::vector<std::string> ids);
// The same for one message in the background; a failure is only logged.
void mark_outlook_read_later(std::shared_ptr<MailServices> services, std::string account,
                             std::string graph_id);

}  // namespace tovel::mail
