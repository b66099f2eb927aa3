#include "pc/pool_work.h"

#include <asio/post.hpp>
#include <exception>
#include <utility>

#include "chat/common.h"

namespace tovel::pc {

void post_reply_work(asio::thread_pool& blocking, std::string command, core::Responder respond,
                     std::function<core::Reply()> work) {
    asio::post(blocking, [command = std::move(command), respond = std::move(respond),
                          work = std::move(work)] {
        core::Reply reply;
        try {
            reply = work();
        } catch (...) {
            return chat::answer_task_failure(command, std::current_exception(), respond);
        }
        respond(std::move(reply));
    });
}

}  // namespace tovel::pc
