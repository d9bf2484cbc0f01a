// VelkMacNotify [--deadline SECONDS] < payload.json
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/linux/linux_platform.h"
#include "notify/host/notify_host.h"
#include "notify/linux/detached_task_runner.h"
#include "notify/linux/environment_locale.h"
#include "notify/linux/recorded_communications.h"

int main(int argc, char** argv) {
    using namespace velk::notify;
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto parsed = host::parseArguments(arguments);
    if (const std::string* problem = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "VelkMacNotify: %s\nusage: VelkMacNotify [--deadline SECONDS] < payload.json\n",
                     problem->c_str());
        return 2;
    }
    std::string payload;
    char chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;) payload.append(chunk, got);

    std::unique_ptr<velk::linux_platform::Platform> platform = velk::linux_platform::Platform::fromEnvironment();
    const LocalizedTexts texts(notifyTextsDirectory(), platform->languages());
    RecordedCommunications communications;
    DetachedTaskRunner tasks;
    return host::run(payload, std::get<host::HostOptions>(parsed),
                     NotifyEnvironment{.contract = platform->contract(),
                                       .http = platform->http(),
                                       .texts = texts,
                                       .communications = communications,
                                       .tasks = tasks,
                                       .currencyLocale = monetaryLocaleFromEnvironment()});
}
