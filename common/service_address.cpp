#include "common/build_settings.h"
#include "common/contract.h"
#include "common/url.h"

// The service address lives apart from the rest of the contract: reading it takes the HTTP
// stack's URL parser, which the programs that never talk to the service do not load.
namespace velk::contract {

namespace {

// Whether `text` parses as an absolute URL, with any scheme, with or without a host. Only a
// text that does not parse counts as no address; an address with a refused scheme or no host
// stays an address (and is refused by the request builder) rather than silently becoming the
// default one, which would send the session to a service the user did not choose.
// The HTTP stack's parser takes only URLs with an authority ("//"), so hostless ones
// ("mailto:x", "localhost:8080") are told by their form.
bool parsesAsURL(std::string_view text) {
    return url::parse(text, url::Schemes::Any) || url::hasHostlessURLForm(text);
}

}  // namespace

std::optional<std::string> serviceBaseURL(const ContractPorts& ports, AddressFallback fallback) {
    if (auto settings = groupSettings(ports)) {
        SettingsRead read = settings->readObject(settings_keys::base);
        // An address that cannot be read is not known to be absent: the default might be a
        // service the user never chose, so there is no address at all.
        if (read.unreadable) return std::nullopt;
        const auto* text = read.value ? read.value->get<std::string>() : nullptr;
        if (text && parsesAsURL(*text)) return *text;
    }
    if (fallback == AddressFallback::BuiltInDefault) return std::string(build::defaultServiceAddress);
    return std::nullopt;
}

}  // namespace velk::contract
