// The notification payload as the host reads it from stdin, then the intake's reading of
// the "velk" dictionary.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "notify/host/host_io.h"
#include "notify/push_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto content = velk::notify::host::contentFromPayload(bytes);
    if (!content) return 0;
    const velk::notify::PushPayload payload = velk::notify::readPushPayload(*content);
    // Empty texts count as missing for these two.
    if (payload.bot.empty()) __builtin_trap();
    if (payload.choiceId && payload.choiceId->empty()) __builtin_trap();
    (void)velk::notify::host::contentToJSON(*content);
    return 0;
}
