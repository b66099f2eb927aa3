#include "hook/client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <future>

#include "agent/pipe_protocol.h"
#include "platform/identity.h"
#include "platform/pipe.h"
#include "support/temp_env.h"

namespace tovel::hook {
namespace {

namespace pipe = platform::pipe;
using namespace std::chrono_literals;

// One client served on another thread: what it wrote, then a scripted answer.
class OneShotServer {
public:
    // reply: written after the request line; nothing: the connection is held
    // open until the server is destroyed.
    OneShotServer(const std::string& name, std::optional<std::string> reply) {
        auto l = pipe::Listener::create(name);
        EXPECT_TRUE(l) << l.error().message();
        if (!l) return;
        listener_.emplace(std::move(*l));
        received_ = std::async(std::launch::async, [this, reply] { return serve(reply); });
    }
    ~OneShotServer() {
        release_.set_value();
        if (received_.valid()) received_.wait();
    }
    // Everything the client wrote before it closed or ended its line.
    std::string received() { return received_.get(); }

private:
    std::string serve(std::optional<std::string> reply) {
        pollfd p{listener_->native_handle(), POLLIN, 0};
        if (::poll(&p, 1, 10'000) != 1) return "<no client>";
        auto client = listener_->accept();
        if (!client) return "<refused>";
        std::string got;
        char buf[4096];
        pollfd c{client->get(), POLLIN, 0};
        while (got.find('\n') == std::string::npos && ::poll(&c, 1, 10'000) == 1) {
            ssize_t n = ::recv(client->get(), buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        if (reply)
            ::send(client->get(), reply->data(), reply->size(), MSG_NOSIGNAL);
        else
            release_.get_future().wait_for(30s);
        return got;
    }

    std::optional<pipe::Listener> listener_;
    std::promise<void> release_;
    std::future<std::string> received_;
};

class HookClient : public ::testing::Test {
protected:
    test::TempEnv env;  // a pipe folder of the test's own
    const std::string name = pipe_protocol::hook_pipe_name();
    const std::string line = "{\"hook_event_name\":\"PermissionRequest\"}\n";
};

TEST_F(HookClient, ReplyLines) {
    struct Case {
        std::string reply;
        std::optional<std::string> result;
    } cases[] = {
        {"allow\n", "allow"},
        {"  deny  \r\n", "deny"},
        {"always", "always"},
        {"{\"answers\":{\"a\":1}}\nignored\n", "{\"answers\":{\"a\":1}}"},
        {"\xff"
         "ok\n",
         "\xEF\xBF\xBDok"},
        {"   \n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        OneShotServer server(name, c.reply);
        EXPECT_EQ(send_request(line, true, 10s), c.result) << c.reply;
        EXPECT_EQ(server.received(), line);
    }
}

TEST_F(HookClient, WithoutAReplyWantedItOnlyWrites) {
    OneShotServer server(name, "allow\n");
    EXPECT_EQ(send_request(line, false, 2s), std::nullopt);
    EXPECT_EQ(server.received(), line);
}

TEST_F(HookClient, NoServerGivesNothingAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send_request(line, true, 110s), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(HookClient, SilentServerGivesNothingAtTheLimit) {
    OneShotServer server(name, std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send_request(line, true, 1s), std::nullopt);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 1500ms);
}

TEST_F(HookClient, ServerThatNeverReadsGivesNothingAtTheLimit) {
    // Accepted by the system, never read: the request fills the socket's buffers.
    auto listener = pipe::Listener::create(name);
    ASSERT_TRUE(listener) << listener.error().message();
    const std::string big(16u << 20, 'x');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send_request(big + "\n", true, 1s), std::nullopt);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 1500ms);
}

TEST_F(HookClient, ServerOfAnotherUserIsNeverWrittenTo) {
    OneShotServer server(name, "allow\n");
    // The server's process now reports another user's identifier (the
    // listener's own check, by the user's number, still lets the client in).
    pipe::set_peer_for_test([](int) {
        return pipe::PeerIdentity{4242, static_cast<unsigned>(::geteuid()), "S-1-5-21-1-2-3-99999"};
    });
    EXPECT_EQ(send_request(line, true, 10s), std::nullopt);
    pipe::set_peer_for_test({});
    EXPECT_EQ(server.received(), "");
}

TEST_F(HookClient, UnknownServerProcessOrOwnIdentityMeansNothingIsWritten) {
    {
        OneShotServer server(name, "allow\n");
        pipe::set_peer_for_test([](int) {
            return pipe::PeerIdentity{0, static_cast<unsigned>(::geteuid()),
                                      platform::current_user_sid()};
        });
        EXPECT_EQ(send_request(line, true, 10s), std::nullopt);
        pipe::set_peer_for_test({});
        EXPECT_EQ(server.received(), "");
    }
    // Without its own identifier the client finds the pipe by the user name,
    // and still writes nothing.
    test::ScopedEnv user("USERNAME", "tester");
    platform::set_current_user_sid_for_test([] { return std::nullopt; });
    OneShotServer server(pipe_protocol::pipe_name_for(std::nullopt), "allow\n");
    EXPECT_EQ(send_request(line, true, 10s), std::nullopt);
    platform::set_current_user_sid_for_test({});
    EXPECT_EQ(server.received(), "");
}

}  // namespace
}  // namespace tovel::hook
