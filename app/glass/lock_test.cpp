#include "glass/lock.h"

#include <gtest/gtest.h>

#include "platform/fake/session.h"

namespace tovel::liquid {
namespace {

TEST(WorkstationLocked, OnlyALockedSessionCounts) {
    struct Case {
        std::expected<platform::SessionInfoEx, std::string> info;
        bool locked;
    };
    const Case cases[] = {
        {platform::SessionInfoEx{platform::kSessionInfoExSize, 1, platform::WTS_SESSIONSTATE_LOCK},
         true},
        {platform::SessionInfoEx{platform::kSessionInfoExSize, 1,
                                 platform::WTS_SESSIONSTATE_UNLOCK},
         false},
        {platform::SessionInfoEx{platform::kSessionInfoExSize, 1,
                                 platform::WTS_SESSIONSTATE_UNKNOWN},
         false},
        // A record too short or of another level tells nothing.
        {platform::SessionInfoEx{16, 1, platform::WTS_SESSIONSTATE_LOCK}, false},
        {platform::SessionInfoEx{platform::kSessionInfoExSize, 2, platform::WTS_SESSIONSTATE_LOCK},
         false},
        {std::unexpected(std::string("no system bus")), false},
    };
    for (const Case& c : cases) {
        platform::fake::FakeSession session;
        session.set_session_info(c.info);
        EXPECT_EQ(workstation_locked(session), c.locked);
        EXPECT_EQ(session.queries(), 1);
    }
}

}  // namespace
}  // namespace tovel::liquid
