#include "platform/library.h"

#include <dlfcn.h>

namespace tovel::platform {

std::expected<Library, std::string> Library::open(const std::string& soname) {
    // Not RTLD_GLOBAL: the library's names stay out of every later lookup of
    // the process. Not RTLD_DEEPBIND: the sanitizers' runtime refuses it.
    void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return std::unexpected(soname + " could not be loaded: " + (why ? why : "unknown reason"));
    }
    return Library(soname, handle);
}

void* Library::symbol(const char* name) {
    void* found = dlsym(RTLD_DEFAULT, name);
    if (!found) found = dlsym(handle_, name);
    if (!found && !error_) error_ = soname_ + " has no function " + name;
    return found;
}

}  // namespace tovel::platform
