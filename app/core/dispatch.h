#pragma once
// The command dispatcher: one table of command rows, matched by exact name.
// "main" rows run inside the dispatch on the main thread, "task" rows as tasks
// on the asynchronous runtime.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/command.h"
#include "core/json.h"

namespace tovel::core {

class Runtime;

class Dispatcher {
  public:
    // The table holds the rows in name order; of two rows with one name the
    // first stays and the name is kept in duplicates().
    Dispatcher(std::vector<CommandSpec> rows, Runtime& runtime);

    // True when the name is in the table (also when the handler then answers
    // with an error); false for any other name, which is left unanswered for
    // the shell to answer. The handler answers exactly once: a second answer is
    // dropped, a handler that lets go of its responder unanswered or throws is
    // answered with an error, and an answer that cannot be written as JSON
    // becomes the JSON writer's error.
    bool dispatch_command(Invocation inv, Responder respond) const;

    const CommandSpec* find(std::string_view name) const;
    std::span<const CommandSpec> rows() const { return *rows_; }
    const std::vector<std::string>& duplicates() const { return duplicates_; }

  private:
    std::shared_ptr<const std::vector<CommandSpec>> rows_;
    std::vector<std::string> duplicates_;
    Runtime& runtime_;
};

// Every command of the program with where it runs and which windows may call
// it: the table the rows grow into. The dispatcher answers a call from any
// other window with caller_refused_error, before the handler runs.
struct CatalogEntry {
    std::string_view name;
    Runs runs;
    Callers callers;
};
std::span<const CatalogEntry> command_catalog();

struct CatalogReport {
    std::vector<std::string> unknown;     // in the table, not in the catalog
    std::vector<std::string> wrong_kind;  // runs elsewhere than the catalog says
    std::vector<std::string> missing;     // in the catalog, no row yet
};
CatalogReport compare_with_catalog(std::span<const CommandSpec> rows);

// The argument reader: the value of one key converted to T, or the shell's
// argument error naming the key and the command. T is bool, std::string,
// std::int64_t, double, Json, or std::optional of one of them (absent or null
// is then no value).
template <class T>
std::expected<T, std::string> arg(const Invocation& inv, std::string_view key);

namespace detail {
const Json* find_arg(const Invocation& inv, std::string_view key);
std::expected<bool, std::string> to_bool(const Invocation& inv, std::string_view key,
                                         const Json& v);
std::expected<std::string, std::string> to_string(const Invocation& inv, std::string_view key,
                                                  const Json& v);
std::expected<std::int64_t, std::string> to_int(const Invocation& inv, std::string_view key,
                                                const Json& v);
std::expected<double, std::string> to_double(const Invocation& inv, std::string_view key,
                                             const Json& v);

template <class T>
std::expected<T, std::string> convert(const Invocation& inv, std::string_view key, const Json& v) {
    if constexpr (std::is_same_v<T, bool>)
        return to_bool(inv, key, v);
    else if constexpr (std::is_same_v<T, std::string>)
        return to_string(inv, key, v);
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return to_int(inv, key, v);
    else if constexpr (std::is_same_v<T, double>)
        return to_double(inv, key, v);
    else {
        static_assert(std::is_same_v<T, Json>, "no argument reader for this type");
        return v;
    }
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
std::expected<T, std::string> arg(const Invocation& inv, std::string_view key) {
    const Json* v = detail::find_arg(inv, key);
    if constexpr (detail::is_optional<T>::value) {
        if (v == nullptr || v->is_null()) return T{};
        auto inner = detail::convert<typename T::value_type>(inv, key, *v);
        if (!inner) return std::unexpected(std::move(inner.error()));
        return T{std::move(*inner)};
    } else {
        if (v == nullptr) return std::unexpected(missing_arg_error(inv.command, key));
        return detail::convert<T>(inv, key, *v);
    }
}

}  // namespace tovel::core
