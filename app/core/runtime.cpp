#include "core/runtime.h"

#include <pthread.h>

#include <exception>
#include <string>

#include "core/log.h"

namespace tovel::core {

Runtime::Runtime(unsigned workers, unsigned blocking)
    : guard_(asio::make_work_guard(io_)), blocking_(blocking) {
    for (unsigned i = 0; i < workers; ++i) {
        workers_.emplace_back([this, i] {
            std::string name = "tovel-rt-" + std::to_string(i);
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            for (;;) {
                try {
                    io_.run();
                    return;
                } catch (const std::exception& e) {
                    // A task's escaped exception must not end the worker.
                    write_log(std::string("runtime: task failed: ") + e.what());
                } catch (...) {
                    write_log("runtime: task failed");
                }
            }
        });
    }
}

void Runtime::stop() {
    guard_.reset();
    io_.stop();
    blocking_.stop();
}

Runtime::~Runtime() {
    stop();
    for (auto& t : workers_) {
        if (t.joinable()) t.join();
    }
    blocking_.join();
}

}  // namespace tovel::core
