#pragma once
// The PC commands built so far, registered from the command table: each row
// runs where the table says and passes its gate after its arguments are read.
#include <asio/io_context.hpp>
#include <memory>
#include <vector>

#include "core/command.h"
#include "pc/pc.h"

namespace tovel::pc {

// pc_ask, pc_read_page and pc_youtube, as tasks on `io`.
std::vector<core::CommandSpec> command_rows(std::shared_ptr<const PcServices> services,
                                            asio::io_context::executor_type io);

}  // namespace tovel::pc
