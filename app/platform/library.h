#pragma once
// A system library that only some features need, opened when one of them is
// first used instead of at the program's start: the loader then binds fewer
// libraries before the first frame, and a process that never uses the feature
// never maps the library (nor what it pulls in). A feature keeps its table of
// functions in a function-local static, so the first use, from any thread,
// loads it once and later uses see the same table or the same error.
#include <expected>
#include <optional>
#include <string>

namespace tovel::platform {

class Library {
  public:
    // Opens the library by its soname, with every symbol bound now and none
    // made visible to others. It is never closed: the functions handed out
    // stay valid for the process's life (opening it again costs a lookup).
    // The error: "<soname> could not be loaded: <the loader's reason>".
    static std::expected<Library, std::string> open(const std::string& soname);

    // Resolves `name` into `out`. A function already in the process's global
    // scope (an interposer preloaded into it) wins over the library's own, as
    // it would over a linked library's. On a miss `out` is left null and the
    // first miss is kept: "<soname> has no function <name>".
    template <class F>
    Library& bind(F*& out, const char* name) {
        out = reinterpret_cast<F*>(symbol(name));
        return *this;
    }

    // The first function that could not be resolved, if any.
    const std::optional<std::string>& error() const { return error_; }

  private:
    Library(std::string soname, void* handle) : soname_(std::move(soname)), handle_(handle) {}
    void* symbol(const char* name);

    std::string soname_;
    void* handle_;
    std::optional<std::string> error_;
};

}  // namespace tovel::platform
