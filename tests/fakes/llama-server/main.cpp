// A stand-in for the local model server: the same command line, the same
// loopback HTTP interface (health while loading, chat completions as JSON and
// as an event stream, slot save and restore, bearer keys), no model. What it
// does comes from "control.json" in its working folder; it records each start
// in "argv.jsonl" and each request in "requests.jsonl" there.
//
// control.json, every member optional:
//   devices, devices_stderr, devices_exit  what --list-devices prints and exits with
//   load_ms        /health answers 503 until this many ms after the start
//   never_ready    /health never answers 200
//   exit_after_ms, exit_output, exit_code  ends while loading, after printing
//   replies        chat answers in order (the last repeats): {"status", "body",
//                  "content_type"} sent as they are, or {"content"} made into
//                  a completion; "delay_ms" waits first
//   restore_fails  every slot restore is refused
//   save_fails     this many slot saves are refused first
//   bind_after_file  binds its port only once this file exists in its folder
//   linger_on_bind_failure  stays up (as if still loading) when the port is taken
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

struct Options {
    std::map<std::string, std::string> values;
    std::vector<std::string> flags;
};

const char* const kValued[] = {"-m",  "--mmproj", "--slot-save-path", "--host", "--port", "--api-key",
                               "--api-key-file", "-c", "-np", "-t", "--reasoning", "--reasoning-budget",
                               "--device"};
const char* const kFlags[] = {"--no-mmproj-offload", "--jinja", "--swa-full", "--no-webui", "--list-devices"};

Json control;
std::vector<std::string> keys;
std::string slot_dir;
int parallel = 1;
Clock::time_point ready_at;
bool never_ready = false;
std::atomic<int> reply_index{0};
std::mutex record_mutex;

void say(const std::string& line) {
    std::string l = line + "\n";
    (void)!::write(1, l.data(), l.size());
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void append_record(const char* file, const Json& line) {
    std::lock_guard lock(record_mutex);
    std::ofstream out(file, std::ios::app);
    out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

std::string trim(std::string s) {
    const char* blank = " \t\r\n";
    s.erase(0, s.find_first_not_of(blank));
    s.erase(s.find_last_not_of(blank) + 1);
    return s;
}

std::string reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

Json error_body(int code, const std::string& message, const std::string& type) {
    return {{"error", {{"code", code}, {"message", message}, {"type", type}}}};
}

bool send_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool respond(int fd, int status, const std::string& body, const std::string& type = "application/json") {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Type: " + type +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n";
    return send_all(fd, head + body);
}

bool respond_json(int fd, int status, const Json& body) { return respond(fd, status, body.dump()); }

struct Request {
    std::string method, target, path, query, body;
    std::map<std::string, std::string> headers;  // lower-case names
};

// One request from the connection; nothing at its end or on a broken request.
std::optional<Request> read_request(int fd, std::string& buffer) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        char chunk[8192];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<size_t>(n));
    }
    Request r;
    std::istringstream head(buffer.substr(0, end));
    std::string line;
    std::getline(head, line);
    std::istringstream first(line);
    std::string version;
    first >> r.method >> r.target >> version;
    while (std::getline(head, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers[name] = trim(line.substr(colon + 1));
    }
    buffer.erase(0, end + 4);
    size_t length = 0;
    if (auto it = r.headers.find("content-length"); it != r.headers.end()) length = std::stoul(it->second);
    while (buffer.size() < length) {
        char chunk[8192];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<size_t>(n));
    }
    r.body = buffer.substr(0, length);
    buffer.erase(0, length);
    const auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
    return r;
}

bool authorized(const Request& r) {
    if (keys.empty()) return true;
    auto it = r.headers.find("authorization");
    if (it == r.headers.end() || it->second.rfind("Bearer ", 0) != 0) return false;
    const std::string given = it->second.substr(7);
    for (const auto& k : keys)
        if (k == given) return true;
    return false;
}

// What is wrong with the request's own fields, if anything.
std::optional<std::string> check_completion(const Json& body) {
    if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array())
        return "'messages' is required";
    if (body.contains("id_slot")) {
        const Json& slot = body["id_slot"];
        if (!slot.is_number_integer() || slot.get<int>() < -1 || slot.get<int>() >= parallel)
            return "invalid id_slot";
    }
    if (body.contains("cache_prompt") && !body["cache_prompt"].is_boolean()) return "invalid cache_prompt";
    if (body.contains("response_format")) {
        const Json& f = body["response_format"];
        const std::string type = f.is_object() ? f.value("type", "") : "";
        if (type == "json_schema") {
            if (!f.contains("json_schema") || !f["json_schema"].is_object() ||
                !f["json_schema"].contains("schema") || !f["json_schema"]["schema"].is_object())
                return "response_format: json_schema needs a schema";
        } else if (type != "json_object" && type != "text") {
            return "response_format type must be one of \"text\" or \"json_object\" or \"json_schema\"";
        }
    }
    for (const Json& m : body["messages"]) {
        if (!m.is_object() || !m.contains("content") || !m["content"].is_array()) continue;
        for (const Json& part : m["content"]) {
            if (!part.is_object() || part.value("type", "") != "input_audio") continue;
            const Json a = part.value("input_audio", Json::object());
            const std::string format = a.is_object() ? a.value("format", "") : "";
            if (!a.is_object() || !a.contains("data") || !a["data"].is_string() || (format != "wav" && format != "mp3"))
                return "input_audio needs data and a format of wav or mp3";
        }
    }
    return std::nullopt;
}

Json next_reply() {
    const Json replies = control.value("replies", Json::array());
    if (!replies.is_array() || replies.empty()) return {{"content", "ok"}};
    const int i = reply_index.fetch_add(1);
    return replies[std::min<size_t>(static_cast<size_t>(i), replies.size() - 1)];
}

bool send_chunk(int fd, const std::string& data) {
    std::ostringstream size;
    size << std::hex << data.size();
    return send_all(fd, size.str() + "\r\n" + data + "\r\n");
}

bool stream_completion(int fd, const std::string& content, int slot) {
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
        "Connection: keep-alive\r\n\r\n";
    if (!send_all(fd, head)) return false;
    std::vector<std::string> pieces;
    for (size_t i = 0; i < content.size();) {
        size_t next = content.find(' ', i + 1);
        if (next == std::string::npos) next = content.size();
        pieces.push_back(content.substr(i, next - i));
        i = next;
    }
    for (const auto& piece : pieces) {
        Json chunk = {{"choices", {{{"finish_reason", nullptr}, {"index", 0}, {"delta", {{"content", piece}}}}}},
                      {"object", "chat.completion.chunk"},
                      {"id_slot", slot}};
        if (!send_chunk(fd, "data: " + chunk.dump() + "\n\n")) return false;
    }
    Json last = {{"choices", {{{"finish_reason", "stop"}, {"index", 0}, {"delta", Json::object()}}}},
                 {"object", "chat.completion.chunk"},
                 {"id_slot", slot}};
    return send_chunk(fd, "data: " + last.dump() + "\n\n") && send_chunk(fd, "data: [DONE]\n\n") &&
           send_all(fd, "0\r\n\r\n");
}

bool serve_completion(int fd, const Json& body) {
    if (auto wrong = check_completion(body)) return respond_json(fd, 400, error_body(400, *wrong, "invalid_request_error"));
    const Json reply = next_reply();
    if (reply.contains("delay_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(reply["delay_ms"].get<int>()));
    if (reply.contains("body")) {
        return respond(fd, reply.value("status", 200), reply["body"].get<std::string>(),
                       reply.value("content_type", "application/json"));
    }
    const std::string content = reply.value("content", "ok");
    const int slot = body.value("id_slot", -1) < 0 ? 0 : body.value("id_slot", 0);
    if (body.value("stream", false)) return stream_completion(fd, content, slot);
    Json out = {{"choices", {{{"finish_reason", "stop"}, {"index", 0},
                              {"message", {{"role", "assistant"}, {"content", content}}}}}},
                {"created", 0},
                {"model", "stand-in"},
                {"object", "chat.completion"},
                {"id_slot", slot},
                {"usage", {{"completion_tokens", 1}, {"prompt_tokens", 1}, {"total_tokens", 2}}},
                {"id", "chatcmpl-standin"}};
    return respond_json(fd, reply.value("status", 200), out);
}

bool valid_slot_file(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos;
}

bool serve_slot(int fd, const Request& r, const Json& body) {
    if (slot_dir.empty())
        return respond_json(fd, 501, error_body(501, "This server does not support slots action.", "not_supported_error"));
    const std::string number = r.path.substr(std::strlen("/slots/"));
    int slot = -1;
    try {
        slot = std::stoi(number);
    } catch (...) {
    }
    if (slot < 0 || slot >= parallel) return respond_json(fd, 400, error_body(400, "Invalid slot ID", "invalid_request_error"));
    const std::string name = body.is_object() ? body.value("filename", "") : "";
    if (!valid_slot_file(name)) return respond_json(fd, 400, error_body(400, "Invalid filename", "invalid_request_error"));
    const std::string file = slot_dir + "/" + name;
    if (r.query == "action=save") {
        static std::atomic<int> saves{0};
        if (saves.fetch_add(1) < control.value("save_fails", 0))
            return respond_json(fd, 500, error_body(500, "failed to save slot", "server_error"));
        const std::string bytes = "stand-in slot " + std::to_string(slot) + "\n";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return respond_json(fd, 200, {{"id_slot", slot}, {"filename", name}, {"n_saved", 1},
                                      {"n_written", bytes.size()}, {"timings", {{"save_ms", 0.1}}}});
    }
    if (r.query == "action=restore") {
        auto bytes = read_file(file);
        if (!bytes || bytes->rfind("stand-in slot ", 0) != 0 || control.value("restore_fails", false))
            return respond_json(fd, 400, error_body(400, "failed to restore slot", "invalid_request_error"));
        return respond_json(fd, 200, {{"id_slot", slot}, {"filename", name}, {"n_restored", 1},
                                      {"n_read", bytes->size()}, {"timings", {{"restore_ms", 0.1}}}});
    }
    return respond_json(fd, 400, error_body(400, "Invalid action", "invalid_request_error"));
}

bool serve(int fd, const Request& r) {
    Json body = nullptr;
    if (!r.body.empty()) body = Json::parse(r.body, nullptr, false);
    Json record = {{"method", r.method}, {"target", r.target}};
    if (auto it = r.headers.find("authorization"); it != r.headers.end()) record["authorization"] = it->second;
    if (!r.body.empty()) record["body"] = body.is_discarded() ? Json(r.body) : body;
    append_record("requests.jsonl", record);
    say("srv  log_server_r: request: " + r.method + " " + r.target);

    if (r.path == "/health") {
        if (never_ready || Clock::now() < ready_at)
            return respond_json(fd, 503, error_body(503, "Loading model", "unavailable_error"));
        return respond_json(fd, 200, {{"status", "ok"}});
    }
    if (!authorized(r)) return respond_json(fd, 401, error_body(401, "Invalid API Key", "authentication_error"));
    if (r.method == "POST" && body.is_discarded())
        return respond_json(fd, 400, error_body(400, "Invalid JSON in the request", "invalid_request_error"));
    if (r.method == "POST" && (r.path == "/v1/chat/completions" || r.path == "/chat/completions"))
        return serve_completion(fd, body);
    if (r.method == "POST" && r.path.rfind("/slots/", 0) == 0) return serve_slot(fd, r, body);
    return respond_json(fd, 404, error_body(404, "File Not Found", "not_found_error"));
}

void connection(int fd) {
    std::string buffer;
    while (auto r = read_request(fd, buffer)) {
        if (!serve(fd, *r)) break;
        if (auto it = r->headers.find("connection"); it != r->headers.end() && it->second == "close") break;
    }
    ::close(fd);
}

std::optional<std::string> value(const Options& o, const std::string& name) {
    auto it = o.values.find(name);
    if (it == o.values.end()) return std::nullopt;
    return it->second;
}

bool has_flag(const Options& o, const std::string& name) {
    for (const auto& f : o.flags)
        if (f == name) return true;
    return false;
}

int fail(const std::string& text) {
    say("error: " + text);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto text = read_file("control.json")) control = Json::parse(*text, nullptr, false);
    if (!control.is_object()) control = Json::object();

    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        bool known = false;
        for (const char* v : kValued) {
            if (args[i] == v) {
                if (i + 1 >= args.size()) return fail("expected value for argument: " + args[i]);
                const std::string name = args[i];
                o.values[name] = args[++i];
                known = true;
            }
        }
        for (const char* f : kFlags) {
            if (args[i] == f) {
                o.flags.push_back(args[i]);
                known = true;
            }
        }
        if (!known) return fail("invalid argument: " + args[i]);
    }

    Json start = {{"pid", ::getpid()}, {"args", args}, {"pgid", ::getpgrp()},
                  {"nice", ::getpriority(PRIO_PROCESS, 0)}};
    if (auto file = value(o, "--api-key-file")) {
        struct stat st {};
        if (::stat(file->c_str(), &st) == 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
            start["key_file_mode"] = mode;
        }
    }
    append_record("argv.jsonl", start);

    if (has_flag(o, "--list-devices")) {
        const std::string out = control.value("devices", "Available devices:\n");
        const std::string err = control.value("devices_stderr", "");
        (void)!::write(1, out.data(), out.size());
        (void)!::write(2, err.data(), err.size());
        return control.value("devices_exit", 0);
    }

    if (auto key = value(o, "--api-key")) keys.push_back(*key);
    if (auto file = value(o, "--api-key-file")) {
        auto text = read_file(*file);
        if (!text) return fail("failed to open api key file: " + *file);
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);)
            if (!trim(line).empty()) keys.push_back(trim(line));
    }
    for (const char* file : {"-m", "--mmproj"}) {
        auto path = value(o, file);
        struct stat st {};
        if (!path || ::stat(path->c_str(), &st) != 0) return fail(std::string("failed to open ") + file + " file");
    }
    slot_dir = value(o, "--slot-save-path").value_or("");
    parallel = std::stoi(value(o, "-np").value_or("1"));
    const std::string host = value(o, "--host").value_or("127.0.0.1");
    const int port = std::stoi(value(o, "--port").value_or("8080"));

    say("main: loading model");
    never_ready = control.value("never_ready", false);
    ready_at = Clock::now() + std::chrono::milliseconds(control.value("load_ms", 0));
    if (control.contains("exit_after_ms") && control["exit_after_ms"].get<int>() <= 0) {
        say(control.value("exit_output", ""));
        return control.value("exit_code", 1);
    }
    if (control.contains("exit_after_ms")) {
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(control["exit_after_ms"].get<int>()));
            say(control.value("exit_output", ""));
            ::_exit(control.value("exit_code", 1));
        }).detach();
    }

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return fail("invalid host: " + host);
    if (control.contains("bind_after_file")) {
        const std::string go = control["bind_after_file"].get<std::string>();
        struct stat st {};
        for (int i = 0; i < 2000 && ::stat(go.c_str(), &st) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 128) != 0) {
        if (control.value("linger_on_bind_failure", false)) std::this_thread::sleep_for(std::chrono::seconds(60));
        return fail("couldn't bind HTTP server socket, hostname: " + host + ", port: " + std::to_string(port));
    }
    say("main: server is listening on http://" + host + ":" + std::to_string(port));
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        std::thread(connection, fd).detach();
    }
}
