#pragma once
// Two facts about the machine that sizing decisions read: its total physical
// memory and how many logical processors it has.
#include <cstdint>
#include <memory>

namespace tovel::platform {

class Machine {
public:
    virtual ~Machine() = default;
    // Bytes of physical memory; 0 when the system cannot tell.
    virtual std::uint64_t total_memory() = 0;
    // Logical processors online; 0 when the system cannot tell.
    virtual unsigned logical_processors() = 0;
};

std::unique_ptr<Machine> system_machine();

}  // namespace tovel::platform
