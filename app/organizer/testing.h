#pragma once
// The user's web app as the tests see it: both Google hosts, over TLS signed
// by the tests' own root, reach one loopback server, and a POST to the
// deployment is redirected to the content host as Apps Script does.
#include <cstdint>
#include <string>

#include "organizer/bridge.h"
#include "support/loopback_server.h"
#include "support/temp_env.h"
#include "support/tls_front.h"

namespace tovel::organizer::testing {

inline constexpr const char* kExecPath = "/macros/s/AKfy-deploy/exec";
inline const std::string kExec = std::string("https://script.google.com") + kExecPath;
inline constexpr const char* kEchoPath = "/macros/echo";
inline const std::string kEcho =
    "https://script.googleusercontent.com/macros/echo?user_content_key=k1";

inline test::HttpAnswer redirect(int status, std::string to) {
    auto a = test::HttpAnswer::text(status, "<HTML><BODY>Moved</BODY></HTML>", "text/html");
    a.headers.emplace_back("Location", std::move(to));
    return a;
}

inline std::uint16_t port_of(const std::string& base) {
    return static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
}

struct WebApp {
    WebApp()
        : front(port_of(server.base())),
          routes("TOVEL_TEST_HOST_ROUTES",
                 std::string(kScriptHost) + "=" + std::to_string(front.port()) + "," +
                     std::string(kContentHost) + "=" + std::to_string(front.port())),
          root("TOVEL_TEST_CA_FILE", test::TlsFront::root_file()) {}

    // Every POST gets this final answer through the usual redirect.
    void answers(test::HttpAnswer final) {
        server.route("POST", kExecPath,
                     [](const test::HttpRequest&) { return redirect(302, kEcho); });
        server.route("GET", kEchoPath, [final](const test::HttpRequest&) { return final; });
    }
    // The bodies posted to the deployment, in order.
    std::vector<core::Json> posted() const {
        std::vector<core::Json> out;
        for (const auto& r : server.requests_to(kExecPath)) out.push_back(r.json());
        return out;
    }

    test::TempEnv env;
    test::LoopbackServer server;
    test::TlsFront front;
    test::ScopedEnv routes;
    test::ScopedEnv root;
};

}  // namespace tovel::organizer::testing
