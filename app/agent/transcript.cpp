#include "agent/transcript.h"

#include <fstream>

#include "agent/hook_install.h"
#include "agent/pipe_protocol.h"
#include "core/content_blocks.h"
#include "core/events.h"
#include "core/utf8.h"
#include "platform/files.h"

namespace tovel::transcript {

namespace fs = std::filesystem;
using core::Json;

namespace {

bool is_ascii_alnum(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

const Json* message_content(const Json& line) {
    auto message = line.find("message");
    if (message == line.end() || !message->is_object()) return nullptr;
    auto content = message->find("content");
    return content == message->end() ? nullptr : &*content;
}

bool is_text_block(const Json& block) {
    if (!block.is_object()) return false;
    auto type = block.find("type");
    return type != block.end() && *type == "text";
}

bool has_white_space_only(std::string_view text) {
    for (char32_t c : core::decode_valid_utf8(text))
        if (!core::is_white_space(c)) return false;
    return true;
}

// A user line that is the user's own words, not only tool results.
bool is_user_prompt(const Json& line) {
    const Json* content = message_content(line);
    if (content == nullptr) return false;
    if (content->is_string()) return !has_white_space_only(content->get_ref<const std::string&>());
    return content->is_array() && std::ranges::any_of(*content, is_text_block);
}

void remove_all(std::string& text, std::string_view what) {
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos;)
        text.erase(at, what.size());
}

std::optional<std::string> read_tail(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return std::nullopt;
    const std::streamoff from = size > static_cast<std::streamoff>(kTailBytes)
                                    ? size - static_cast<std::streamoff>(kTailBytes)
                                    : 0;
    in.seekg(from);
    if (!in) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size - from), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The agent may be appending: what was there when measured is enough.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return std::nullopt;
    return bytes;
}

bool metadata_readable(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec)) && !ec;
}

}  // namespace

std::string hook_session_folder(std::string_view cwd) {
    std::string name;
    for (char32_t c : core::decode_valid_utf8(cwd))
        name.push_back(is_ascii_alnum(c) ? static_cast<char>(c) : '-');
    return name;
}

bool valid_session_id(std::string_view id) {
    if (id.empty()) return false;
    return std::ranges::all_of(
        id, [](char c) { return c == '-' || is_ascii_alnum(static_cast<unsigned char>(c)); });
}

std::string clean_agent_text(const Json& content) {
    std::string joined;
    for (const std::string& text : core::text_blocks(content)) {
        if (!joined.empty()) joined += ' ';
        joined += text;
    }
    remove_all(joined, "**");
    remove_all(joined, "`");
    std::u32string words;
    for (char32_t c : core::decode_valid_utf8(joined)) {
        if (!core::is_white_space(c))
            words.push_back(c);
        else if (!words.empty() && words.back() != U' ')
            words.push_back(U' ');
    }
    std::u32string_view rest = words;
    const auto edge = [](char32_t c) { return c == U'#' || c == U'-' || c == U'*' || c == U' '; };
    while (!rest.empty() && edge(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && edge(rest.back())) rest.remove_suffix(1);
    while (!rest.empty() && core::is_white_space(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && core::is_white_space(rest.back())) rest.remove_suffix(1);
    if (rest.size() > kMaxTextChars)
        return core::encode_utf8(rest.substr(0, kMaxTextChars)) + "\u2026";
    return core::encode_utf8(rest);
}

std::optional<std::string> newest_agent_text(std::string_view tail) {
    std::vector<std::string_view> lines;
    for (std::string_view rest = tail;;) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        auto line = core::parse_json(*it);
        if (!line || !line->is_object()) continue;
        if (auto side = line->find("isSidechain"); side != line->end() && *side == true) continue;
        auto type = line->find("type");
        if (type == line->end()) continue;
        if (*type == "user") {
            if (is_user_prompt(*line)) return std::nullopt;
        } else if (*type == "assistant") {
            const Json* content = message_content(*line);
            std::string text = content ? clean_agent_text(*content) : std::string();
            if (!text.empty()) return text;
        }
    }
    return std::nullopt;
}

Reader::Reader(core::Host& host) : host_(host) {}

std::optional<fs::path> Reader::find_transcript(const std::string& session_id,
                                                const std::string& cwd) {
    std::lock_guard lock(paths_mutex_);
    if (auto known = transcript_paths_.find(session_id);
        known != transcript_paths_.end() && metadata_readable(known->second)) {
        return known->second;
    }
    const std::string file = session_id + ".jsonl";
    const fs::path projects = hook_install::home_dir() / ".claude" / "projects";
    fs::path found = projects / hook_session_folder(cwd) / file;
    if (!metadata_readable(found)) {
        std::error_code ec;
        auto entries = platform::files::list_dir(projects, ec);
        if (!entries) return std::nullopt;
        auto hit = std::ranges::find_if(*entries, [&](const fs::directory_entry& entry) {
            return metadata_readable(entry.path() / file);
        });
        if (hit == entries->end()) return std::nullopt;
        found = hit->path() / file;
    }
    transcript_paths_[session_id] = found;
    return found;
}

void Reader::read_agent_transcript(const std::string& session_id, const std::string& cwd) {
    if (!valid_session_id(session_id)) return;
    auto path = find_transcript(session_id, cwd);
    if (!path) return;
    auto tail = read_tail(*path);
    if (!tail) return;
    auto text = newest_agent_text(pipe_protocol::utf8_lossy(*tail));
    if (!text) return;
    {
        std::lock_guard lock(texts_mutex_);
        auto& last = last_agent_texts_[session_id];
        if (last == *text) return;
        last = *text;
    }
    Json payload = Json::object();
    payload["sessionId"] = session_id;
    payload["text"] = std::move(*text);
    (void)core::emit_island(host_, "claude-message", payload);
}

pipe::TranscriptReader transcript_reader(std::shared_ptr<Reader> reader) {
    return [reader = std::move(reader)](const std::string& session_id, const std::string& cwd) {
        reader->read_agent_transcript(session_id, cwd);
    };
}

}  // namespace tovel::transcript
