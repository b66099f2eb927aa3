// The package program: with its payload it installs Tovel; written into the
// install folder with an empty payload it is the uninstaller.
#include <iostream>

#include "command_line.h"
#include "install.h"
#include "package.h"
#include "platform/autostart.h"

int main(int argc, char** argv) {
    using namespace tovel::package;
    const std::filesystem::path self = tovel::platform::current_executable();
    auto image = Image::open(self);
    if (!image) {
        std::cerr << "tovel package: " << image.error() << "\n";
        return kAborted;
    }
    const std::string line = join_arguments(argc, argv);
    const Places places = Places::from_environment();
    if (image->kind() == Kind::uninstaller)
        return run_uninstaller(parse_uninstaller_line(line), self.parent_path(), places, std::cerr);
    return run_installer(*image, parse_installer_line(line), places, std::cerr);
}
