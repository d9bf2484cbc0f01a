// velk-service: a substitute Velk service on loopback for the demo and the integration tests.
//
//   velk-service --data DIR [--port N] [--host 127.0.0.1] [--token T | --token-file F]
//                [--tls-cert FILE --tls-key FILE] [--log FILE]
//
// Fixture layout. A request path maps to DIR plus its segments, each percent-decoded into
// one file name (a decoded "/" is written "%2F" inside the name; a segment that decodes to
// "." or "..", holds NUL or has a broken escape is refused with 404, and nothing outside
// DIR is ever served, symbolic links included). For the resulting stem P the answer is the
// first that exists of:
//   P@NAME=VALUE.json / .sse / bare   for each query item in order (e.g. choices@bot=velk.json)
//   P.json    a JSON answer
//   P.sse     an event stream, sent line by line with chunked transfer; the lines
//             "#delay MS" (pause, then go on), "#stall MS" (send nothing for MS, then break
//             the connection without ending the stream) and "#drop" (break it now) are
//             directives, every other line is sent as it stands
//   P         a plain file, streamed from disk (file contents)
// An optional sidecar P.status (or P@NAME=VALUE.status) holds the status code to answer
// with; alone it gives that status with an empty body. Nothing matching: 404. Every file is
// read afresh for each request, so fixtures may change between calls.
//
// With a token, a request needs exactly one "Authorization: Bearer <token>" header, else it
// gets 401. Only GET is served. Every request is logged (method, path and query as
// received, whether an "Authorization" header came and matched, "Accept", status; never the
// token) in memory, at GET /_velk/log as JSON lines, and appended to --log FILE.
//
// When ready it prints its base address (e.g. http://127.0.0.1:PORT) as one line on stdout.
// SIGINT and SIGTERM shut it down cleanly.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <pthread.h>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <httplib.h>

#include "common/command_line.h"
#include "tools/velk-service/request_log.h"
#include "tools/velk-service/service.h"

namespace {

// Streams with pauses hold a worker each; leave room for tests that overlap requests.
constexpr std::size_t workerThreads = 32;

struct Arguments {
    std::filesystem::path dataDir;
    int port = 0;
    std::string host = "127.0.0.1";
    std::optional<std::string> token;
    std::optional<std::filesystem::path> tlsCert;
    std::optional<std::filesystem::path> tlsKey;
    std::optional<std::filesystem::path> logFile;
};

constexpr velk::command_line::Program program{
    "velk-service",
    "usage: velk-service --data DIR [--port N] [--host ADDRESS] [--token T | --token-file F]\n"
    "                    [--tls-cert FILE --tls-key FILE] [--log FILE]\n"
    "Serves the Velk service's requests from the fixture files under DIR and prints its base\n"
    "address when ready; SIGINT or SIGTERM stops it.\n"
    "  --data DIR           the fixture folder\n"
    "  --port N             the port (default 0: any free one)\n"
    "  --host ADDRESS       the address to listen on (default 127.0.0.1)\n"
    "  --token T            the bearer token every request must carry\n"
    "  --token-file F       the same, read from F (- for standard input)\n"
    "  --tls-cert FILE      serve HTTPS with this certificate...\n"
    "  --tls-key FILE       ...and this key\n"
    "  --log FILE           append the request log to FILE\n"
    "  --help               show this text\n"
    "  --version            show the version\n"};

std::optional<std::string> readTokenFile(const std::string& name) {
    std::ostringstream contents;
    if (name == "-") {
        contents << std::cin.rdbuf();
    } else {
        std::ifstream in(name, std::ios::binary);
        if (!in) return std::nullopt;
        contents << in.rdbuf();
    }
    std::string token = contents.str();
    // A file written by `echo` ends in a line break that is not part of the token.
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    return token;
}

std::optional<Arguments> parseArguments(int argc, char** argv) {
    Arguments arguments;
    bool haveData = false;
    // Every option takes a value; one that is not among them is unknown, also in last place.
    static const std::set<std::string> flagsWithValues = {"--data",       "--port",     "--host",    "--token",
                                                          "--token-file", "--tls-cert", "--tls-key", "--log"};
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (!flagsWithValues.contains(flag)) {
            std::cerr << "velk-service: " << velk::command_line::unknownOption(flag) << "\n";
            return std::nullopt;
        }
        if (i + 1 >= argc) {
            std::cerr << "velk-service: " << flag << " needs a value\n";
            return std::nullopt;
        }
        std::string value = argv[++i];
        if (flag == "--data") {
            arguments.dataDir = value;
            haveData = true;
        } else if (flag == "--port") {
            char* end = nullptr;
            long port = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || port < 0 || port > 65535) {
                std::cerr << "velk-service: --port needs a number from 0 to 65535\n";
                return std::nullopt;
            }
            arguments.port = static_cast<int>(port);
        } else if (flag == "--host") {
            arguments.host = value;
        } else if (flag == "--token") {
            arguments.token = value;
        } else if (flag == "--token-file") {
            arguments.token = readTokenFile(value);
            if (!arguments.token) {
                std::cerr << "velk-service: cannot read the token file\n";
                return std::nullopt;
            }
        } else if (flag == "--tls-cert") {
            arguments.tlsCert = value;
        } else if (flag == "--tls-key") {
            arguments.tlsKey = value;
        } else if (flag == "--log") {
            arguments.logFile = value;
        }
    }
    std::error_code error;
    if (!haveData || !std::filesystem::is_directory(arguments.dataDir, error)) {
        std::cerr << "velk-service: --data must name a directory\n";
        return std::nullopt;
    }
    if (arguments.logFile && !std::ofstream(*arguments.logFile, std::ios::app)) {
        std::cerr << "velk-service: cannot write the log file " << arguments.logFile->string() << "\n";
        return std::nullopt;
    }
    if (arguments.tlsCert.has_value() != arguments.tlsKey.has_value()) {
        std::cerr << "velk-service: --tls-cert and --tls-key go together\n";
        return std::nullopt;
    }
    return arguments;
}

std::string baseAddress(const Arguments& arguments, int port) {
    std::string host = arguments.host.find(':') != std::string::npos ? "[" + arguments.host + "]" : arguments.host;
    return std::string(arguments.tlsCert ? "https" : "http") + "://" + host + ":" + std::to_string(port);
}

}  // namespace

int main(int argc, char** argv) {
    if (auto answered = velk::command_line::answerHelpOrVersion(program, argc, argv, std::cout)) return *answered;
    auto arguments = parseArguments(argc, argv);
    if (!arguments) {
        std::cerr << velk::command_line::tryHelpLine(program.name);
        return velk::command_line::badUsageStatus;
    }

    // The signals are taken by one thread with sigwait, so the server is stopped outside a
    // signal handler; every thread started from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<httplib::Server> server;
    if (arguments->tlsCert) {
        server = std::make_unique<httplib::SSLServer>(arguments->tlsCert->c_str(), arguments->tlsKey->c_str());
    } else {
        server = std::make_unique<httplib::Server>();
    }
    if (!server->is_valid()) {
        std::cerr << "velk-service: cannot load the TLS certificate or key\n";
        return 1;
    }
    server->new_task_queue = [] { return new httplib::ThreadPool(workerThreads); };

    velk::service::ServiceOptions options{arguments->dataDir, arguments->token};
    velk::service::RequestLog log(arguments->logFile);
    velk::service::ShutdownSignal shutdown;
    velk::service::installRoutes(*server, options, log, shutdown);

    int port = arguments->port;
    if (port == 0) {
        port = server->bind_to_any_port(arguments->host);
        if (port <= 0) {
            std::cerr << "velk-service: cannot listen on " << arguments->host << "\n";
            return 1;
        }
    } else if (!server->bind_to_port(arguments->host, port)) {
        std::cerr << "velk-service: cannot listen on " << arguments->host << ":" << port << "\n";
        return 1;
    }

    std::thread stopper([&] {
        int received = 0;
        sigwait(&stopSignals, &received);
        shutdown.trigger();
        server->stop();
    });

    std::cout << baseAddress(*arguments, port) << std::endl;
    server->listen_after_bind();

    // The server may also end on its own; wake the waiting thread in that case.
    if (!shutdown.triggered()) pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return 0;
}
