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
#include <iostream>
#include <sstream>
#include <string>

#include "common/contract.h"
#include "common/identifiers.h"
#include "common/json.h"
#include "common/linux/environment.h"
#include "common/linux/directory_app_group.h"
#include "common/linux/file_secret_store.h"
#include "common/linux/linux_platform.h"
#include "common/linux/secret_service_store.h"
#include "common/request.h"
#include "common/service_paths.h"

namespace {

using namespace velk;

SecretQuery sessionQuery() {
    return SecretQuery{identifiers::keychainService(), identifiers::keychainAccount(), identifiers::keychainAccessGroup()};
}

bool usesFileKeychain() {
    return linux_platform::processEnvironment()("VELK_KEYCHAIN") == "file";
}

std::string orNone(const std::optional<std::string>& text) { return text ? *text : "(none)"; }

int show(linux_platform::Platform& platform) {
    auto ports = platform.contract();
    auto container = contract::groupContainerURL(ports);
    auto settings = contract::groupSettings(ports);
    std::optional<std::string> base;
    if (settings) base = settings->stringForKey(settings_keys::base);

    std::cout << "application group:      " << identifiers::applicationGroup() << "\n"
              << "keychain item:          service " << identifiers::keychainService() << ", account "
              << identifiers::keychainAccount() << ", access group " << identifiers::keychainAccessGroup() << "\n"
              << "keychain backend:       " << (usesFileKeychain() ? "file" : "secret-service") << "\n"
              << "container:              " << (container ? container->string() : "(none)") << "\n"
              << "settings suite:         " << (settings ? "available" : "unavailable") << "\n"
              << "velk.base:              " << (base ? "\"" + *base + "\"" : "(not set)") << "\n"
              << "address, with default:  " << orNone(contract::serviceBaseURL(ports, AddressFallback::BuiltInDefault))
              << "   (notification extension)\n"
              << "address, no default:    " << orNone(contract::serviceBaseURL(ports, AddressFallback::None))
              << "   (file provider)\n"
              << "session:                " << (contract::sessionToken(ports) ? "present" : "absent") << "\n";

    auto request = authorizedRequest(ports, service_paths::files(), std::vector<QueryItem>{{"filter", "all"}},
                                     filesRequestPolicy);
    if (request) {
        std::cout << "catalog request:        GET " << request->url << "\n"
                  << "                        with one Authorization header (Bearer + the session token)\n";
    } else {
        std::cout << "catalog request:        none can be built (no session or no usable address)\n";
    }
    return 0;
}

int check(linux_platform::Platform& platform) {
    auto request = authorizedRequest(platform.contract(), service_paths::files(),
                                     std::vector<QueryItem>{{"filter", "all"}}, filesRequestPolicy);
    if (!request) {
        std::cout << "no request: no session or no usable address\n";
        return 1;
    }
    auto response = platform.http().send(*request);
    if (!response) {
        std::cout << "GET " << request->url << " -> no answer\n";
        return 1;
    }
    std::cout << "GET " << request->url << " -> " << response->head.status;
    if (auto document = json::Document::parseObject(response->body)) {
        if (auto files = document->object().array("files")) std::cout << ", " << files->size() << " catalog records";
    }
    std::cout << "\n";
    return response->head.status == 200 ? 0 : 1;
}

int setValue(linux_platform::Platform& platform, const std::string& key, PropertyValue value) {
    auto settings = contract::groupSettings(platform.contract());
    if (!settings) {
        std::cerr << "velk-contract: the settings suite is unavailable\n";
        return 1;
    }
    settings->setObject(key, value);
    if (!settings->objectForKey(key)) {
        std::cerr << "velk-contract: the settings suite did not keep " << key << "\n";
        return 1;
    }
    std::cout << "stored " << key << "\n";
    return 0;
}

int storeSession() {
    std::ostringstream input;
    input << std::cin.rdbuf();
    std::string token = input.str();
    if (!token.empty() && token.back() == '\n') token.pop_back();
    if (!token.empty() && token.back() == '\r') token.pop_back();
    Bytes secret(token.begin(), token.end());

    bool stored = false;
    if (usesFileKeychain()) {
        auto root = linux_platform::dataRoot(linux_platform::processEnvironment());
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

void usage(std::ostream& out) {
    out << "usage: velk-contract [show | container | check | set-base URL | set-text KEY TEXT |"
           " set-data KEY TEXT | store-session < token]\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "show";
    auto platform = linux_platform::Platform::fromEnvironment();
    if (command == "show" && argc <= 2) return show(*platform);
    if (command == "check" && argc == 2) return check(*platform);
    if (command == "container" && argc == 2) {
        auto container = contract::groupContainerURL(platform->contract());
        if (!container) return 1;
        std::cout << container->string() << "\n";
        return 0;
    }
    if (command == "set-base" && argc == 3) return setValue(*platform, std::string(settings_keys::base), std::string(argv[2]));
    if (command == "set-text" && argc == 4) return setValue(*platform, argv[2], std::string(argv[3]));
    if (command == "set-data" && argc == 4) {
        std::string text = argv[3];
        return setValue(*platform, argv[2], Bytes(text.begin(), text.end()));
    }
    if (command == "store-session" && argc == 2) return storeSession();
    if (command == "--help" || command == "-h") {
        usage(std::cout);
        return 0;
    }
    usage(std::cerr);
    return 2;
}
