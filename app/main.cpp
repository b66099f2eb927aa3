// The tovel entry: start-up does the rest.
#include "core/log.h"

int main() {
    tovel::core::write_log("--- Tovel 1.0.33 started ---");
    return 0;
}
