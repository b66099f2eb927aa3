#pragma once
// The toolkit's folder dialog (through the desktop's portal where there is one).
#include <memory>

#include "setup/commands.h"

namespace tovel::setup {

std::unique_ptr<FolderDialog> gtk_folder_dialog();

}  // namespace tovel::setup
