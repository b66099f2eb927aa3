// The lock reset's confirmation in the whole program on the headless shell:
// lock_forgot shows the shell's password prompt for the signed-in user and the
// typed password is checked by real PAM, under a policy of the test's own
// (pam_matrix with a test password file; no account of the machine is touched).
#include <gtest/gtest.h>

#include <fstream>

#include "platform/user_auth.h"
#include "startup/testing.h"
#include "support/commands.h"

namespace tovel::startup_test {
namespace {

using namespace std::chrono_literals;

const std::string kRight = "right horse";

class LockPrompt : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(policy_);
        const auto passdb = (policy_.parent_path() / "passdb").string();
        std::ofstream(passdb) << *platform::current_user_name() << ":" << kRight << ":"
                              << platform::user_auth_service() << "\n";
        std::ofstream(policy_ / std::string(platform::user_auth_service()))
            << "auth required " TOVEL_PAM_MATRIX " passdb=" << passdb << "\n"
            << "account required " TOVEL_PAM_MATRIX " passdb=" << passdb << "\n";
        ASSERT_TRUE(program_.start());
    }
    std::string shown(const core::Reply& r) { return r ? r->dump() : r.error(); }
    std::string call(std::string_view command, core::Json args = core::Json::object()) {
        auto answer = program_.shell().invoke("island", command, std::move(args));
        if (answer.wait_for(20s) != std::future_status::ready) return "(no answer)";
        return shown(answer.get());
    }
    // Starts lock_forgot, waits for its prompt and answers it as the user would.
    std::string forgot_answering(shell::PasswordAnswer typed) {
        auto& shell = program_.shell();
        const size_t before = shell.password_prompts().size();
        auto answer = shell.invoke("island", "lock_forgot");
        if (!shell.wait_password_prompts(before + 1, 10s)) return "(no prompt)";
        // The loop goes on while the prompt is open.
        EXPECT_EQ(call("lock_status"), "false");
        EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "answered before the user did";
        EXPECT_TRUE(shell.answer_password_prompt(std::move(typed)));
        if (answer.wait_for(20s) != std::future_status::ready) return "(no answer)";
        return shown(answer.get());
    }

    test::TempEnv env_;
    std::filesystem::path policy_ = env_.root() / "pam" / "services";
    test::ScopedEnv confdir_{"TOVEL_TEST_PAM_CONFDIR", policy_.string()};
    Program program_;
};

TEST_F(LockPrompt, OnlyTheSignedInUsersPasswordOpensTheReset) {
    EXPECT_EQ(forgot_answering(std::nullopt), "cancelled");
    EXPECT_EQ(call("lock_reset", {{"password", "fresh"}}), "notAllowed");
    EXPECT_EQ(forgot_answering("right horsE"), "cancelled");
    EXPECT_EQ(forgot_answering(""), "cancelled");
    EXPECT_EQ(call("lock_reset", {{"password", "fresh"}}), "notAllowed");

    EXPECT_EQ(forgot_answering(kRight), "null");
    EXPECT_EQ(call("lock_reset", {{"password", "fresh"}}), "null");
    EXPECT_EQ(call("lock_status"), "true");
    EXPECT_EQ(call("lock_verify", {{"password", "fresh"}}), "null");
    EXPECT_EQ(call("lock_verify", {{"password", kRight}}), "wrong");

    const auto prompts = program_.shell().password_prompts();
    ASSERT_EQ(prompts.size(), 4u);
    const auto& p = prompts.back();
    EXPECT_EQ(p.owner, "island");
    EXPECT_EQ(p.caption, "Tovel");
    EXPECT_EQ(p.message, "Confirme que é você para criar uma nova senha do Tovel.");
    EXPECT_EQ(p.user, *platform::current_user_name());
    EXPECT_EQ(p.password_label, "Senha");
    for (const auto& line : test::log_lines()) EXPECT_EQ(line.find(kRight), std::string::npos) << line;
}

}  // namespace
}  // namespace tovel::startup_test
