// velk-contract: the shared application-group contract as the extensions see it, and the
// few writes the main application would make, for the demo and for trying things by hand.
//
//   velk-contract [show]           identifiers, container, settings, addresses, session presence
//   velk-contract container        the container path alone (for scripts)
//   velk-contract set-base URL     stores "velk.base"
//   velk-contract set-text KEY T   stores a text under KEY (e.g. velk.ui.language)
//   velk-contract set-data KEY T   stores T's bytes as data under KEY (e.g. velk.share.voices)
//   velk-contract store-session    stores the session token read from stdin (one trailing
//                                  line break dropped) in the backend VELK_KEYCHAIN selects
//   velk-contract check            sends the catalog request as the file provider would
//
// The token is never printed: only whether a session is present.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "common/command_line.h"
#include "common/contract.h"
#include "common/identifiers.h"
#include "common/json.h"
#include "common/linux/environment.h"
#include "common/linux/directory_app_group.h"
#include "common/linux/file_secret_store.h"
#include "common/linux/curl_http_client.h"
#include "common/linux/linux_platform.h"
#include "common/linux/secret_service_store.h"
#include "common/request.h"
#include "common/service_paths.h"

namespace {

using namespace velk;

// Both keychain backends are given this same query, so a session is filed under the same service,
// account and access group in either.
SecretQuery sessionQuery() {
    return SecretQuery{identifiers::keychainService(), identifiers::keychainAccount(), identifiers::keychainAccessGroup()};
}

// Only the exact value "file" selects the file backend; show and store-session treat any other
// value as the Secret Service.
bool usesFileKeychain() {
    return linux_platform::processEnvironment()("VELK_KEYCHAIN") == "file";
}

std::string orNone(const std::optional<std::string>& text) { return text ? *text : "(none)"; }

// "velk.base" as the suite holds it: its text, or why it is not known.
SettingsRead storedBase(const ContractPorts& ports) {
    auto settings = contract::groupSettings(ports);
    // A missing suite yields a default SettingsRead that carries no reason, so show also looks at
    // the suite itself to print "unavailable".
    if (!settings) return {};
    return settings->readObject(settings_keys::base);
}

// A read failure is reported first, because a missing value means "not set" only if the suite
// could be read. The quotes around a text make an empty one or trailing blanks visible.
std::string describeBase(const SettingsRead& base) {
    if (base.unreadable) return "(unknown: the settings suite cannot be read: " + *base.unreadable + ")";
    if (!base.value) return "(not set)";
    if (const auto* text = base.value->get<std::string>()) return "\"" + *text + "\"";
    return "(not a text)";
}

// Why no catalog request can be built.
std::string whyNoRequest(const ContractPorts& ports) {
    // Asks again, one by one, for what a request needs. The address has no test of its own: it is
    // the cause left over once the session is present and the suite is readable.
    if (!contract::sessionToken(ports)) return "no session";
    if (const SettingsRead base = storedBase(ports); base.unreadable)
        return "the settings suite cannot be read: " + *base.unreadable;
    return "no usable address";
}

// Gathers the state and prints it without sending anything. Missing parts appear as text and the
// exit status stays 0; use check when a script needs a pass or fail result.
int show(linux_platform::Platform& platform) {
    auto ports = platform.contract();
    auto container = contract::groupContainerURL(ports);
    auto settings = contract::groupSettings(ports);
    const SettingsRead base = storedBase(ports);

    std::cout << "application group:      " << identifiers::applicationGroup() << "\n"
              << "keychain item:          service " << identifiers::keychainService() << ", account "
              << identifiers::keychainAccount() << ", access group " << identifiers::keychainAccessGroup() << "\n"
              << "keychain backend:       " << (usesFileKeychain() ? "file" : "secret-service") << "\n"
              << "container:              " << (container ? container->string() : "(none)") << "\n"
              << "settings suite:         "
              << (!settings ? "unavailable" : base.unreadable ? "cannot be read" : "available") << "\n"
              << "velk.base:              " << describeBase(base) << "\n"
              << "address, with default:  " << orNone(contract::serviceBaseURL(ports, AddressFallback::BuiltInDefault))
              << "   (notification extension)\n"
              << "address, no default:    " << orNone(contract::serviceBaseURL(ports, AddressFallback::None))
              << "   (file provider)\n"
              << "session:                " << (contract::sessionToken(ports) ? "present" : "absent") << "\n";

    // Built with the same path, filter and policy as in check, so the URL printed here is the one
    // check would request under the same settings. Keep the two calls alike.
    auto request = authorizedRequest(ports, service_paths::files(), std::vector<QueryItem>{{"filter", "all"}},
                                     filesRequestPolicy);
    if (request) {
        std::cout << "catalog request:        GET " << request->url << "\n"
                  << "                        with one Authorization header (Bearer + the session token)\n";
    } else {
        std::cout << "catalog request:        none can be built (" << whyNoRequest(ports) << ")\n";
    }
    return 0;
}

// Exits with 0 only for an answer with status 200. No request, no answer and any other status all
// give 1.
int check(linux_platform::Platform& platform) {
    auto request = authorizedRequest(platform.contract(), service_paths::files(),
                                     std::vector<QueryItem>{{"filter", "all"}}, filesRequestPolicy);
    if (!request) {
        std::cout << "no request: " << whyNoRequest(platform.contract()) << "\n";
        return 1;
    }
    auto response = CurlHttpClient::fromEnvironment()->send(*request);
    if (!response) {
        std::cout << "GET " << request->url << " -> no answer\n";
        return 1;
    }
    std::cout << "GET " << request->url << " -> " << response->head.status;
    // The record count is an extra: a body that is not a JSON object, or has no "files" array,
    // just leaves it out and does not affect the exit status.
    if (auto document = json::Document::parseObject(response->body)) {
        if (auto files = document->object().array("files")) std::cout << ", " << files->size() << " catalog records";
    }
    std::cout << "\n";
    return response->head.status == 200 ? 0 : 1;
}

// Shared by the three set- commands; the type held in `value` decides whether a text or data is
// stored.
int setValue(linux_platform::Platform& platform, const std::string& key, PropertyValue value) {
    auto settings = contract::groupSettings(platform.contract());
    if (!settings) {
        std::cerr << "velk-contract: the settings suite is unavailable\n";
        return 1;
    }
    const bool stored = settings->modifyObject(key, [&](std::optional<PropertyValue>& current) {
        // Replaces whatever stood under the key, whatever its type, without looking at it.
        current = value;
        return true;
    });
    // Success needs both the write's own result and a value found under the key afterwards.
    if (!stored || !settings->objectForKey(key)) {
        std::cerr << "velk-contract: the settings suite did not keep " << key << "\n";
        return 1;
    }
    std::cout << "stored " << key << "\n";
    return 0;
}

// Takes the whole of standard input as the token, so line breaks inside it are kept. The success
// and error messages name the backend or the failure, never the token.
int storeSession() {
    std::ostringstream input;
    input << std::cin.rdbuf();
    std::string token = input.str();
    // The order matters: "abc\r\n" loses "\n" and then "\r", leaving "abc". Just one line break
    // goes, so "abc\n\n" keeps its first; velk-service's readTokenFile strips them all.
    if (!token.empty() && token.back() == '\n') token.pop_back();
    if (!token.empty() && token.back() == '\r') token.pop_back();
    Bytes secret(token.begin(), token.end());

    bool stored = false;
    if (usesFileKeychain()) {
        auto root = linux_platform::dataRoot(linux_platform::processEnvironment());
        // Without a data root the right side is not evaluated, and `stored` stays false and leads
        // to the error below.
        stored = root && storeFileSecret(*root, sessionQuery(), secret);
    } else {
        stored = storeServiceSecret(sessionQuery(), secret, "Velk session");
    }
    if (!stored) {
        std::cerr << "velk-contract: the session could not be stored\n";
        return 1;
    }
    std::cout << "session stored (" << (usesFileKeychain() ? "file" : "secret-service") << " backend)\n";
    return 0;
}

constexpr command_line::Program program{
    "velk-contract",
    "usage: velk-contract [show | container | check | set-base URL | set-text KEY TEXT |"
    " set-data KEY TEXT | store-session < token]\n"
    "Shows the shared contract as the extensions see it, and makes the main application's writes.\n"
    "  show               identifiers, container, settings, addresses, whether a session is present\n"
    "  container          the container path alone\n"
    "  check              send the catalog request as the file provider would\n"
    "  set-base URL       store velk.base\n"
    "  set-text KEY TEXT  store a text under KEY\n"
    "  set-data KEY TEXT  store TEXT's bytes as data under KEY\n"
    "  store-session      store the session token read from standard input\n"
    "  --help             show this text\n"
    "  --version          show the version\n"};

// One row of the table that commandLineProblem checks against. It only describes the command; main
// does the dispatching by name.
struct Command {
    std::string_view name;
    // What follows the command's name, as the usage shows it.
    std::string_view operands;
    int operandCount = 0;
};

// A new command needs a row here and a branch in main. With the row alone, main would fall through
// to storeSession.
constexpr Command commands[] = {
    {"show", "", 0},          {"container", "", 0},        {"check", "", 0},
    {"store-session", "", 0}, {"set-base", "URL", 1},      {"set-text", "KEY TEXT", 2},
    {"set-data", "KEY TEXT", 2},
};

// Why the command line names no command with its operands, or nothing when it does.
std::optional<std::string> commandLineProblem(int argc, char** argv) {
    if (argc < 2) return std::nullopt;  // show
    const std::string_view name = argv[1];
    // A lone "-" is too short to count as an option and is reported as an unknown command instead.
    if (name.size() > 1 && name.starts_with('-')) return command_line::unknownOption(name);
    const auto* command = std::find_if(std::begin(commands), std::end(commands), [&](const Command& c) { return c.name == name; });
    if (command == std::end(commands)) return "unknown command '" + std::string(name) + "'";
    // Leaves out the program and command names: "set-text KEY TEXT" has argc 4, hence 2 operands.
    const int operands = argc - 2;
    // With the right count the operands are not inspected, so a text that begins with "-" can be
    // stored.
    if (operands == command->operandCount) return std::nullopt;
    if (operands > command->operandCount) {
        // The first surplus argument: argv[2] for show, argv[3] for set-base. It exists because
        // there are more operands than the command takes. Thus "show --x" is reported as an
        // unknown option, while "show x" gets "show takes no arguments".
        const std::string_view extra = argv[2 + command->operandCount];
        if (extra.size() > 1 && extra.starts_with('-')) return command_line::unknownOption(extra);
    }
    if (command->operandCount == 0) return std::string(name) + " takes no arguments";
    return std::string(name) + " takes " + std::string(command->operands);
}

}  // namespace

// Help, version and usage errors are settled before the platform is created. The branches below
// read argv[2] and argv[3] without checking argc, relying on commandLineProblem having matched the
// operand count.
int main(int argc, char** argv) {
    if (auto answered = command_line::answerHelpOrVersion(program, argc, argv, std::cout)) return *answered;
    if (auto problem = commandLineProblem(argc, argv)) return command_line::badUsage(program, *problem, std::cerr);
    const std::string command = argc > 1 ? argv[1] : "show";

    // A tool of the build tree: the Secret Service module is where this build put it.
    setenv("VELK_MODULE_DIR", VELK_MODULE_OUTPUT_DIR, 0);
    // Must follow the setenv above, so that the module directory is in the environment by now. The
    // final 0 there keeps a value the caller has already set.
    auto platform = linux_platform::Platform::fromEnvironment();
    if (command == "show") return show(*platform);
    if (command == "check") return check(*platform);
    if (command == "container") {
        auto container = contract::groupContainerURL(platform->contract());
        // Prints nothing on failure, so a script can rely on the exit status and never takes a
        // message for a path.
        if (!container) return 1;
        std::cout << container->string() << "\n";
        return 0;
    }
    // The explicit std::string makes the stored value a text, the type describeBase asks for.
    if (command == "set-base") return setValue(*platform, std::string(settings_keys::base), std::string(argv[2]));
    if (command == "set-text") return setValue(*platform, argv[2], std::string(argv[3]));
    if (command == "set-data") {
        std::string text = argv[3];
        // Same characters, different type: a "velk.base" written this way would be shown as "(not
        // a text)".
        return setValue(*platform, argv[2], Bytes(text.begin(), text.end()));
    }
    // Only store-session is left, since commandLineProblem has turned away names that are not in
    // the table.
    return storeSession();
}
