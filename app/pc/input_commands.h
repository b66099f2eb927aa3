#pragma once
// The PC actions' keyboard, mouse and input-watch commands. The keyboard and
// mouse ones pass their gate, then work on the blocking pool; the six of the
// input watch answer at once on the main thread.
#include <asio/thread_pool.hpp>
#include <memory>
#include <vector>

#include "core/command.h"
#include "pc/input_state.h"
#include "pc/pc.h"

namespace tovel::pc {

// The desk and the state it points to live as long as the rows.
std::vector<core::CommandSpec> input_command_rows(std::shared_ptr<InputDesk> desk,
                                                  std::shared_ptr<const PcServices> services,
                                                  asio::thread_pool& blocking);

}  // namespace tovel::pc
