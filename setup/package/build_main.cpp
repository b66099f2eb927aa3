// Builds the installer package from the package program and the files of the
// payload: build-package OUT PROGRAM VERSION XZ-LEVEL XZ-THREADS NAME=PATH...
#include <iostream>

#include "package.h"

int main(int argc, char** argv) {
    using namespace tovel::package;
    if (argc < 6) {
        std::cerr << "usage: " << argv[0]
                  << " OUT PROGRAM VERSION XZ-LEVEL XZ-THREADS NAME=PATH...\n";
        return 2;
    }
    BuildOptions options;
    options.program = argv[2];
    options.version = argv[3];
    options.xz_level = std::atoi(argv[4]);
    options.xz_threads = std::atoi(argv[5]);
    for (int i = 6; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto eq = arg.find('=');
        if (eq == std::string_view::npos || eq == 0) {
            std::cerr << "not NAME=PATH: " << arg << "\n";
            return 2;
        }
        options.files.push_back({std::string(arg.substr(0, eq)), std::string(arg.substr(eq + 1))});
    }
    if (auto built = build_package(options, argv[1]); !built) {
        std::cerr << "build-package: " << built.error() << "\n";
        return 1;
    }
    return 0;
}
