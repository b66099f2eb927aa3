#include "setup/package.h"

// The package file goes into the program as it is; the build names it.
#ifndef TOVEL_SETUP_PACKAGE_PATH
#error "TOVEL_SETUP_PACKAGE_PATH names the installer package to carry"
#endif

asm(".section .rodata.tovel_package,\"a\"\n"
    ".balign 16\n"
    ".globl tovel_package_begin\n"
    ".hidden tovel_package_begin\n"
    "tovel_package_begin:\n"
    ".incbin \"" TOVEL_SETUP_PACKAGE_PATH
    "\"\n"
    ".globl tovel_package_end\n"
    ".hidden tovel_package_end\n"
    "tovel_package_end:\n"
    ".previous\n");

extern "C" const char tovel_package_begin[];
extern "C" const char tovel_package_end[];

namespace tovel::setup {

std::string_view carried_package() {
    return std::string_view(tovel_package_begin,
                            static_cast<std::size_t>(tovel_package_end - tovel_package_begin));
}

}  // namespace tovel::setup
