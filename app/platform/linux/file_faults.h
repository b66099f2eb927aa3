#pragma once
// The test faults of the file seam, for the seam's other files.
#include <filesystem>
#include <system_error>

#include "platform/files.h"

namespace tovel::platform::files {

// The fault a test set for this operation on this path, consumed; none: {}.
std::error_code injected_fault(Op op, const std::filesystem::path& path);

}  // namespace tovel::platform::files
