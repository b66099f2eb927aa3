#pragma once
// A machine whose memory and processor count tests set.
#include <atomic>

#include "platform/machine.h"

namespace tovel::platform::fake {

class FakeMachine : public Machine {
public:
    FakeMachine(std::uint64_t memory, unsigned processors) : memory_(memory), processors_(processors) {}
    std::uint64_t total_memory() override { return memory_; }
    unsigned logical_processors() override { return processors_; }
    void set_processors(unsigned n) { processors_ = n; }

private:
    std::atomic<std::uint64_t> memory_;
    std::atomic<unsigned> processors_;
};

}  // namespace tovel::platform::fake
