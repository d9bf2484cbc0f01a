// The event-stream line splitting: the same lines must come out whatever the chunk
// boundaries of the body, and they must be the lines of the whole body read at once.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/linux/line_splitter.h"

namespace {

// Lines of a complete body: ends at LF, CR or CRLF; a last line without a break counts.
std::vector<std::string> expectedLines(std::string_view body) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) lines.push_back(current);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string body = provider.ConsumeRandomLengthString(4096);

    std::vector<std::string> lines;
    const std::function<velk::StreamControl(std::string_view)> onLine = [&](std::string_view line) {
        lines.emplace_back(line);
        return velk::StreamControl::Continue;
    };
    velk::LineSplitter splitter(onLine);
    std::string_view rest = body;
    while (!rest.empty()) {
        // The leftover fuzz bytes choose the chunk sizes; zero-length reads are allowed.
        const std::size_t chunk = provider.remaining_bytes() == 0
                                      ? rest.size()
                                      : provider.ConsumeIntegralInRange<std::size_t>(0, 24);
        const std::size_t taken = std::min(chunk, rest.size());
        splitter.feed(rest.substr(0, taken));
        rest.remove_prefix(taken);
    }
    splitter.finish();

    if (lines != expectedLines(body)) __builtin_trap();
    return 0;
}
