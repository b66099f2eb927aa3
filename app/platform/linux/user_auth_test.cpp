// The system password check through real PAM: pam_wrapper gives the probe a
// service directory of the test's own, and pam_matrix a password file, so no
// account of the machine is touched.
#include "platform/user_auth.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/programs.h"
#include "support/temp_env.h"

namespace tovel::platform {
namespace {

using namespace std::chrono_literals;

class UserAuth : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto services = env_.root() / "pam.d";
        std::filesystem::create_directories(services);
        const auto passdb = env_.root() / "passdb";
        std::ofstream(passdb) << "ana:right horse:tovel\n";
        std::ofstream(services / "tovel") << "auth required " TOVEL_PAM_MATRIX " passdb=" << passdb.string() << "\n"
                                          << "account required " TOVEL_PAM_MATRIX " passdb=" << passdb.string()
                                          << "\n";
        environment_ = {"LD_PRELOAD=" TOVEL_PAM_WRAPPER, "PAM_WRAPPER=1",
                        "PAM_WRAPPER_SERVICE_DIR=" + services.string()};
    }
    std::string check(const std::string& user, const std::string& password) {
        return test::run_program({TOVEL_USER_AUTH_PROBE, user}, environment_, password, 20s).value_or("(no answer)");
    }
    test::TempEnv env_;
    std::vector<std::string> environment_;
};

TEST_F(UserAuth, OnlyTheUsersOwnPasswordPasses) {
    EXPECT_EQ(user_auth_service(), "tovel");
    EXPECT_EQ(check("ana", "right horse"), "accepted");
    EXPECT_EQ(check("ana", "right horsE"), "refused");
    EXPECT_EQ(check("ana", ""), "refused");
    EXPECT_EQ(check("ana", std::string("right horse\0x", 13)), "refused");
    EXPECT_EQ(check("bob", "right horse"), "refused");
    EXPECT_TRUE(current_user_name().has_value());
}

}  // namespace
}  // namespace tovel::platform
