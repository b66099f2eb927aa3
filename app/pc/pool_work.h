#pragma once
// A PC command's work on the blocking pool, answered with its reply; an
// escaped exception becomes the command's error as the dispatcher words a
// handler's.
#include <asio/thread_pool.hpp>
#include <functional>
#include <string>

#include "core/command.h"

namespace tovel::pc {

void post_reply_work(asio::thread_pool& blocking, std::string command, core::Responder respond,
                     std::function<core::Reply()> work);

}  // namespace tovel::pc
