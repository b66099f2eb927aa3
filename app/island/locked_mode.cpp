#include "island/locked_mode.h"

namespace tovel::island {

std::atomic<bool>& locked_mode() {
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace tovel::island
