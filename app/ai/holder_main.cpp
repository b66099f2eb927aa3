// Starts the default model's server and waits to be killed: a program whose
// sudden end must take the server with it.
#include <cstdio>
#include <thread>

#include "ai/local_ai.h"
#include "ai/testing.h"
#include "core/runtime.h"
#include "platform/machine.h"
#include "settings/store.h"
#include "support/fake_host.h"

int main() {
    using namespace tovel;
    test::FakeHost host;
    core::Runtime runtime(2, 2);
    settings::SettingsStore store(settings::default_settings());
    auto machine = platform::system_machine();
    auto ai = local_ai::LocalAi::create({host, runtime, store, *machine});
    const settings::Settings copy = store.snapshot();
    auto lease = local_ai::testkit::run(runtime, nullptr,
                                        local_ai::ensure_local_server(*ai, copy, local_ai::default_model()));
    if (!lease) {
        std::printf("failed: %s\n", lease.error().c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(120));  // the test kills it long before
    return 0;
}
