// VelkMacNotify [--deadline SECONDS] [--post] < payload.json
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "common/linux/curl_http_client.h"
#include "common/linux/linux_platform.h"
#include "notify/desktop/avatar_image.h"
#include "notify/desktop/desktop_module.h"
#include "notify/host/notify_host.h"
#include "notify/linux/detached_threads.h"
#include "notify/linux/environment_locale.h"
#include "notify/linux/recorded_communications.h"

namespace {

// The default of 30 and the maximum of 86400 are written out in this text, apart from
// HostOptions::deadline and maximumDeadlineSeconds, so a change to either has to be made here too.
constexpr velk::command_line::Program program{
    "VelkMacNotify",
    "usage: VelkMacNotify [--deadline SECONDS] [--post] < payload.json\n"
    "Enriches one notification: reads its payload on stdin and writes the delivered content as\n"
    "one JSON object on stdout.\n"
    "  --deadline SECONDS  deliver it as it stands after SECONDS (default 30, at most 86400,\n"
    "                      fractions allowed)\n"
    "  --post              also show it through the desktop's notification server\n"
    "  --help              show this text\n"
    "  --version           show the version\n"};

}  // namespace

// Settles help, version and bad usage before stdin is read, so none of them waits for input. It
// then builds the objects the service works with and hands over to host::run. With a usable
// payload the process ends inside that call, so the locals here are not destroyed while detached
// tasks may still use them.
int main(int argc, char** argv) {
    using namespace velk::notify;
    if (auto answered = velk::command_line::answerHelpOrVersion(program, argc, argv, std::cout)) return *answered;
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto parsed = host::parseArguments(arguments);
    if (const std::string* problem = std::get_if<std::string>(&parsed)) {
        return velk::command_line::badUsage(program, *problem, std::cerr);
    }
    // Has to stay alive through host::run, which gets only a view of it.
    std::optional<std::string> payload = host::readPayload(stdin);
    if (!payload) {
        std::fprintf(stderr, "VelkMacNotify: the input is larger than %zu bytes or could not be read\n",
                     host::payloadLimit);
        return 2;
    }

    // Created before `texts`, which keeps a reference to the language source passed to it and does
    // not own it.
    std::unique_ptr<velk::linux_platform::Platform> platform = velk::linux_platform::Platform::fromEnvironment();
    const auto http = velk::CurlHttpClient::fromEnvironment();
    const LocalizedTexts texts(notifyTextsDirectory(), platform->languages());
    RecordedCommunications communications;
    DetachedThreads tasks;
    // The error alternative has returned above, so this std::get cannot throw.
    const host::HostOptions& options = std::get<host::HostOptions>(parsed);
    // Stays an empty function without --post; `run` tests it before calling it.
    host::AfterDelivery post;
    if (options.posting == host::Posting::desktop) {
        // Captures nothing, so the copy that `run` keeps in its delivery callback depends on no
        // local of main.
        post = [](const NotificationContent& delivered) {
            // Showing it on the desktop is a courtesy: the delivered content and the exit
            // status stay what they are when it fails.
            auto problem = desktop::postThroughModule(desktop::fromContent(delivered, &desktop::decodeAvatar));
            // Goes to stderr because stdout carries the one JSON object and nothing else.
            if (problem) std::fprintf(stderr, "VelkMacNotify: not posted to the desktop: %s\n", problem->c_str());
        };
    }
    // Returns only for a payload that is not a JSON object, and that status becomes the exit
    // status.
    return host::run(*payload, options,
                     NotifyEnvironment{.contract = platform->contract(),
                                       .http = *http,
                                       .texts = texts,
                                       .communications = communications,
                                       .tasks = tasks,
                                       .currencyLocale = monetaryLocaleFromEnvironment()},
                     post);
}
