// The typed layer: each record's member table turned into one reader and one
// writer, shared by the file, the change event, the boot reply and the
// command argument.
#include <bitset>
#include <limits>
#include <span>
#include <unordered_map>

#include "settings/codec.h"
#include "settings/settings.h"

namespace tovel::settings {

namespace {

using detail::Cursor;
using detail::Fail;
using detail::ReadError;
using detail::Sink;
using detail::TokenKind;

template <class Rec>
struct Field {
    std::string_view key;
    Absent absent;
    Fail (*read)(Cursor&, Rec&);
    void (*write)(Sink&, const Rec&);
};

template <class Rec>
struct RecordInfo {
    std::string_view expected;  // the type's name in reading errors
    std::span<const Field<Rec>> fields;
    bool positional;  // may also be given as an array of its values in order
};

template <class Rec>
const RecordInfo<Rec>& info();

// Scalars, free values and the optional spot.

Fail read_value(Cursor& c, bool& out) {
    if (c.peek().kind != TokenKind::boolean) return c.type_error("a boolean");
    out = c.next().boolean;
    return {};
}

Fail read_value(Cursor& c, double& out) {
    const detail::Token& t = c.peek();
    switch (t.kind) {
        case TokenKind::floating:
            out = t.floating;
            break;
        case TokenKind::unsigned_integer:
            out = static_cast<double>(t.unsigned_integer);
            break;
        case TokenKind::integer:
            out = static_cast<double>(t.integer);
            break;
        default:
            return c.type_error("f64");
    }
    c.next();
    return {};
}

Fail read_value(Cursor& c, std::uint32_t& out) {
    const detail::Token& t = c.peek();
    if (t.kind == TokenKind::integer) {
        return ReadError{"invalid value: integer `" + std::to_string(t.integer) + "`, expected u32",
                         t.offset};
    }
    if (t.kind != TokenKind::unsigned_integer) return c.type_error("u32");
    if (t.unsigned_integer > std::numeric_limits<std::uint32_t>::max()) {
        return ReadError{
            "invalid value: integer `" + std::to_string(t.unsigned_integer) + "`, expected u32",
            t.offset};
    }
    out = static_cast<std::uint32_t>(c.next().unsigned_integer);
    return {};
}

Fail read_value(Cursor& c, std::string& out) {
    if (c.peek().kind != TokenKind::string) return c.type_error("a string");
    out = c.next().text;
    return {};
}

Fail read_value(Cursor& c, OptionalJson& out) {
    if (c.peek().kind == TokenKind::null) {
        c.next();
        out.reset();
    } else {
        out = c.take_value();
    }
    return {};
}

void write_value(Sink& s, bool v) { s.boolean(v); }
void write_value(Sink& s, double v) { s.f64(v); }
void write_value(Sink& s, std::uint32_t v) { s.u32(v); }
void write_value(Sink& s, const std::string& v) { s.string(v); }
void write_value(Sink& s, const OptionalJson& v) {
    if (v) {
        s.json(*v);
    } else {
        s.null();
    }
}

#define TOVEL_SUB_RECORDS(X)                             \
    X(Binding, TOVEL_BINDING_FIELDS)                     \
    X(DesktopSpot, TOVEL_DESKTOP_SPOT_FIELDS)            \
    X(DesktopTovelPref, TOVEL_DESKTOP_TOVEL_PREF_FIELDS) \
    X(CustomTheme, TOVEL_CUSTOM_THEME_FIELDS)            \
    X(MailAccountsPref, TOVEL_MAIL_ACCOUNTS_PREF_FIELDS) \
    X(ExtraMailAccount, TOVEL_EXTRA_MAIL_ACCOUNT_FIELDS) \
    X(SpotifyPref, TOVEL_SPOTIFY_PREF_FIELDS)            \
    X(PomodoroPref, TOVEL_POMODORO_PREF_FIELDS)          \
    X(MailContact, TOVEL_MAIL_CONTACT_FIELDS)            \
    X(PriorityPerson, TOVEL_PRIORITY_PERSON_FIELDS)

#define TOVEL_DECLARE_RECORD_CODEC(Type, FIELDS) \
    Fail read_value(Cursor& c, Type& out);       \
    void write_value(Sink& s, const Type& v);
TOVEL_SUB_RECORDS(TOVEL_DECLARE_RECORD_CODEC)
#undef TOVEL_DECLARE_RECORD_CODEC

Fail read_value(Cursor& c, std::optional<DesktopSpot>& out) {
    if (c.peek().kind == TokenKind::null) {
        c.next();
        out.reset();
        return {};
    }
    DesktopSpot spot;
    if (auto e = read_value(c, spot)) return e;
    out = std::move(spot);
    return {};
}

void write_value(Sink& s, const std::optional<DesktopSpot>& v) {
    if (v) {
        write_value(s, *v);
    } else {
        s.null();
    }
}

// Containers: one element that does not read fails the whole value.

template <class T>
Fail read_value(Cursor& c, std::vector<T>& out) {
    if (c.peek().kind != TokenKind::array_begin) return c.type_error("a sequence");
    c.next();
    out.clear();
    while (c.peek().kind != TokenKind::array_end) {
        T item{};
        if (auto e = read_value(c, item)) return e;
        out.push_back(std::move(item));
    }
    c.next();
    return {};
}

// A key given twice in the object keeps its last value.
template <class T>
Fail read_value(Cursor& c, std::map<std::string, T>& out) {
    if (c.peek().kind != TokenKind::object_begin) return c.type_error("a map");
    c.next();
    out.clear();
    while (c.peek().kind == TokenKind::key) {
        const std::string& key = c.next().text;
        T item{};
        if (auto e = read_value(c, item)) return e;
        out.insert_or_assign(key, std::move(item));
    }
    c.next();
    return {};
}

template <class T>
void write_value(Sink& s, const std::vector<T>& v) {
    s.begin_array();
    for (const T& item : v) write_value(s, item);
    s.end_array();
}

template <class T>
void write_value(Sink& s, const std::map<std::string, T>& v) {
    s.begin_object();
    for (const auto& [key, item] : v) {
        s.key(key);
        write_value(s, item);
    }
    s.end_object();
}

// Records.

constexpr std::size_t kNoField = static_cast<std::size_t>(-1);

// `hint` is where the previous key was found plus one: files list their keys
// in declaration order, so most lookups end at the first comparison.
template <class Rec>
std::size_t find_field(std::span<const Field<Rec>> fields, std::string_view key, std::size_t hint) {
    if (hint < fields.size() && fields[hint].key == key) return hint;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == key) return i;
    }
    return kNoField;
}

template <class Rec>
Fail read_positional(Cursor& c, Rec& out, const RecordInfo<Rec>& info) {
    const std::size_t size = info.fields.size();
    c.next();
    std::size_t n = 0;
    for (; n < size && c.peek().kind != TokenKind::array_end; ++n) {
        if (auto e = info.fields[n].read(c, out)) return e;
    }
    if (c.peek().kind != TokenKind::array_end) {
        std::size_t total = n;
        for (; c.peek().kind != TokenKind::array_end && c.peek().kind != TokenKind::end; ++total) {
            c.skip();
        }
        return ReadError{"invalid length " + std::to_string(total) + ", expected " +
                             std::string(info.expected) + " with at most " + std::to_string(size) +
                             " elements",
                         c.peek().offset};
    }
    const detail::Token& end = c.next();
    for (std::size_t i = n; i < size; ++i) {
        if (info.fields[i].absent == Absent::fails) {
            return ReadError{"invalid length " + std::to_string(n) + ", expected " +
                                 std::string(info.expected) + " with " + std::to_string(size) +
                                 " elements",
                             end.offset};
        }
    }
    return {};
}

// Keys of the catch-all by their place in it, so that a file with many
// undeclared keys reads in linear time.
using OtherIndex = std::unordered_map<std::string, std::size_t>;

// Sets a catch-all entry: a key already there keeps its place and takes the
// new value, a new key goes last.
void put_other(core::Json& other, OtherIndex& index, const std::string& key, core::Json value) {
    if (!other.is_object()) other = core::Json::object();
    auto& members = other.get_ref<core::Json::object_t&>();
    if (index.size() != members.size()) {
        index.clear();
        for (std::size_t i = 0; i < members.size(); ++i) {
            index.emplace((members.begin() + static_cast<std::ptrdiff_t>(i))->first, i);
        }
    }
    const auto [at, fresh] = index.try_emplace(key, members.size());
    if (fresh) {
        members.emplace_back(key, std::move(value));
    } else {
        (members.begin() + static_cast<std::ptrdiff_t>(at->second))->second = std::move(value);
    }
}

// Reads into `out`, which holds the record's defaults. Keys the record does
// not name go to `other` when given, and are passed over otherwise.
template <class Rec>
Fail read_record(Cursor& c, Rec& out, const RecordInfo<Rec>& info, core::Json* other) {
    const TokenKind kind = c.peek().kind;
    if (kind == TokenKind::array_begin && info.positional) return read_positional(c, out, info);
    if (kind != TokenKind::object_begin) return c.type_error(info.expected);
    c.next();
    std::bitset<kSettingsMemberCount> seen;
    std::size_t hint = 0;
    OtherIndex other_index;
    while (c.peek().kind == TokenKind::key) {
        const detail::Token& key = c.next();
        const std::size_t i = find_field(info.fields, key.text, hint);
        if (i == kNoField) {
            if (other) {
                put_other(*other, other_index, key.text, c.take_value());
            } else {
                c.skip();
            }
            continue;
        }
        if (seen[i]) return ReadError{"duplicate field `" + key.text + "`", key.offset};
        seen[i] = true;
        hint = i + 1;
        if (auto e = info.fields[i].read(c, out)) return e;
    }
    const detail::Token& end = c.next();
    for (std::size_t i = 0; i < info.fields.size(); ++i) {
        if (!seen[i] && info.fields[i].absent == Absent::fails) {
            return ReadError{"missing field `" + std::string(info.fields[i].key) + "`", end.offset};
        }
    }
    return {};
}

template <class Rec>
void write_record(Sink& s, const Rec& v, const RecordInfo<Rec>& info, const core::Json* other) {
    s.begin_object();
    for (const Field<Rec>& f : info.fields) {
        s.key(f.key);
        f.write(s, v);
    }
    if (other) {
        for (auto it = other->begin(); it != other->end(); ++it) {
            s.key(it.key());
            s.json(it.value());
        }
    }
    s.end_object();
}

#define TOVEL_FIELD(member, key, type, def, absent)                               \
    Field<Rec>{key, Absent::absent,                                               \
               [](Cursor& c, Rec& r) -> Fail { return read_value(c, r.member); }, \
               [](Sink& s, const Rec& r) { write_value(s, r.member); }},

#define TOVEL_DEFINE_RECORD_CODEC(Type, FIELDS)                                                  \
    template <>                                                                                  \
    const RecordInfo<Type>& info<Type>() {                                                       \
        using Rec = Type;                                                                        \
        static const Field<Rec> fields[] = {FIELDS(TOVEL_FIELD)};                                \
        static const RecordInfo<Rec> record{"struct " #Type, fields, true};                      \
        return record;                                                                           \
    }                                                                                            \
    Fail read_value(Cursor& c, Type& out) { return read_record(c, out, info<Type>(), nullptr); } \
    void write_value(Sink& s, const Type& v) { write_record(s, v, info<Type>(), nullptr); }
TOVEL_SUB_RECORDS(TOVEL_DEFINE_RECORD_CODEC)
#undef TOVEL_DEFINE_RECORD_CODEC

#define TOVEL_MEMBER(member, type, def, absent) TOVEL_FIELD(member, #member, type, def, absent)

template <>
const RecordInfo<Settings>& info<Settings>() {
    using Rec = Settings;
    static const Field<Rec> fields[] = {TOVEL_SETTINGS_MEMBERS(TOVEL_MEMBER)};
    static_assert(sizeof fields / sizeof fields[0] == kSettingsMemberCount);
    // The catch-all takes every other key, so the array form would be ambiguous.
    static const RecordInfo<Rec> record{"struct Settings", fields, false};
    return record;
}

#undef TOVEL_MEMBER
#undef TOVEL_FIELD
#undef TOVEL_SUB_RECORDS

Fail read_settings(Cursor& c, Settings& out) {
    return read_record(c, out, info<Settings>(), &out.otherKeys);
}

void write_settings(Sink& s, const Settings& v) {
    write_record(s, v, info<Settings>(), &v.otherKeys);
}

}  // namespace

Settings default_settings() { return Settings{}; }

// The defaults with one entry more read as a record exactly when that entry
// reads on its own: an undeclared key always does, a declared one when its
// value is acceptable for its member. So each entry is tried alone, and the
// whole costs one reading of the damaged object.
Salvaged salvage_settings(const core::Json& damaged) {
    Salvaged out{default_settings(), 0};
    if (!damaged.is_object()) return out;
    const auto fields = info<Settings>().fields;
    Settings scratch;  // takes the trial readings; what it holds afterwards is of no use
    OtherIndex other_index;
    std::size_t hint = 0;
    for (auto it = damaged.begin(); it != damaged.end(); ++it) {
        const std::size_t i = find_field(fields, it.key(), hint);
        if (i == kNoField) {
            put_other(out.record.otherKeys, other_index, it.key(), it.value());
            ++out.kept;
            continue;
        }
        hint = i + 1;
        const auto tokens = detail::flatten(it.value());
        Cursor trial(tokens);
        if (fields[i].read(trial, scratch)) continue;
        Cursor keep(tokens);
        (void)fields[i].read(keep, out.record);
        ++out.kept;
    }
    return out;
}

std::expected<Settings, std::string> settings_from_text(std::string_view text) {
    auto tokens = detail::tokenize(text);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    Settings out;
    Cursor c(*tokens);
    if (auto e = read_settings(c, out)) {
        return std::unexpected(e->message + detail::position_text(text, e->offset));
    }
    return out;
}

std::expected<Settings, std::string> settings_from_json_value(const core::Json& value) {
    const auto tokens = detail::flatten(value);
    Settings out;
    Cursor c(tokens);
    if (auto e = read_settings(c, out)) return std::unexpected(std::move(e->message));
    return out;
}

std::string settings_file_text(const Settings& settings) {
    std::string out;
    out.reserve(8192);
    detail::TextSink sink(out, true);
    write_settings(sink, settings);
    return out;
}

void settings_to_json(const Settings& settings, std::string& out) {
    detail::TextSink sink(out, false);
    write_settings(sink, settings);
}

core::Json settings_to_value(const Settings& settings) {
    detail::ValueSink sink;
    write_settings(sink, settings);
    return sink.take();
}

}  // namespace tovel::settings
