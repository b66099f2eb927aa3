#pragma once
// Another user of the same machine, played by a forked process that drops to
// the uid and gid 65534 ("nobody") before it does anything. Only a process
// run as root can do that; the tests skip with kNeedsRoot otherwise.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tovel::test {

inline constexpr unsigned kOtherUid = 65534;
inline constexpr const char* kNeedsRoot =
    "plays another user with a process that drops to another uid, which takes root";
bool can_play_other_user();

class OtherUser {
  public:
    // Runs `body` in the child as the other user; what it writes to `report`
    // reaches line() and rest(). The child ends with the body's answer.
    explicit OtherUser(std::function<int(int report)> body);
    ~OtherUser();  // ends and reaps the child
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    // The next line it reported (without the line feed), waiting up to `bound`.
    std::optional<std::string> line(std::chrono::milliseconds bound);
    // Ends the child and gives everything it reported that line() did not.
    std::string rest();
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int read_ = -1;
    std::string buffer_;
};

}  // namespace tovel::test
