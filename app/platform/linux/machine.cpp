#include "platform/machine.h"

#include <sys/sysinfo.h>
#include <unistd.h>

namespace tovel::platform {

namespace {

class SystemMachine : public Machine {
public:
    std::uint64_t total_memory() override {
        struct sysinfo info {};
        if (::sysinfo(&info) != 0) return 0;
        return static_cast<std::uint64_t>(info.totalram) * (info.mem_unit ? info.mem_unit : 1);
    }
    unsigned logical_processors() override {
        const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
        return n > 0 ? static_cast<unsigned>(n) : 0;
    }
};

}  // namespace

std::unique_ptr<Machine> system_machine() { return std::make_unique<SystemMachine>(); }

}  // namespace tovel::platform
