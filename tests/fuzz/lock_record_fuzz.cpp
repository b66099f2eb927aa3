// The lock record: only the form the program writes is read, and its salt and
// hash write back to the text they were read from.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "island/lock.h"

namespace lock = tovel::island::lock;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto record = lock::parse_record(text);
    if (!record) return 0;
    if (record->iterations != lock::kIterations || record->salt.size() != lock::kSaltBytes ||
        record->hash.size() != lock::kHashBytes)
        std::abort();
    // Salt and hash read back as they stand; the count is the program's own.
    const std::size_t salt_at = text.find('$', 3) + 1;
    const std::size_t hash_at = text.find('$', salt_at) + 1;
    if (text.substr(salt_at, hash_at - 1 - salt_at) != lock::encode_unpadded(record->salt) ||
        text.substr(hash_at) != lock::encode_unpadded(record->hash))
        std::abort();
    return 0;
}
