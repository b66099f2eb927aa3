#include "core/task_answer.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <stdexcept>
#include <vector>

#include "support/temp_env.h"

namespace tovel::core {
namespace {

asio::awaitable<std::expected<int, std::string>> seven() { co_return 7; }
asio::awaitable<std::expected<int, std::string>> refused() {
    co_return std::unexpected(std::string("offline"));
}
asio::awaitable<std::expected<int, std::string>> throws() {
    throw std::runtime_error("boom");
    co_return 0;
}

TEST(AnswerOnStrand, AnswersTheValueTheErrorOrWhatAnEscapedExceptionSaid) {
    test::TempEnv env;
    asio::io_context io;
    std::vector<Reply> got;
    auto keep = std::make_shared<int>(0);
    const auto record = [&](Reply r) { got.push_back(std::move(r)); };
    answer_on_strand(io.get_executor(), "c_value", seven(), record, keep);
    answer_on_strand(io.get_executor(), "c_error", refused(), record);
    answer_on_strand(io.get_executor(), "c_throws", throws(), record);
    EXPECT_GT(keep.use_count(), 1);  // held while the task runs
    io.run();
    EXPECT_EQ(keep.use_count(), 1);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], Reply(Json(7)));
    EXPECT_EQ(got[1], Reply(std::unexpected(std::string("offline"))));
    EXPECT_EQ(got[2], Reply(std::unexpected(std::string("api: boom"))));
    // Only the exception is logged: an error is the task's own answer.
    const std::string log = test::read_file(local_dir() / "tovel.log");
    EXPECT_NE(log.find("command c_throws failed: boom"), std::string::npos) << log;
    EXPECT_EQ(log.find("c_error"), std::string::npos) << log;
}

}  // namespace
}  // namespace tovel::core
