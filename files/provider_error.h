#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk::files {

inline constexpr std::string_view fileProviderErrorDomain = "NSFileProviderErrorDomain";
inline constexpr std::string_view cocoaErrorDomain = "NSCocoaErrorDomain";

// An error handed to a host, with the domain and code the main application knows.
struct ProviderError {
    std::string domain;
    long code = 0;
    std::optional<std::string> identifier;  // set only for a missing item
    bool operator==(const ProviderError&) const = default;
};

namespace provider_errors {
inline constexpr long serverUnreachableCode = -1004;
inline constexpr long noSuchItemCode = -1005;
inline constexpr long featureUnsupportedCode = 3328;

inline ProviderError serverUnreachable() { return {std::string(fileProviderErrorDomain), serverUnreachableCode, std::nullopt}; }
inline ProviderError noSuchItem(std::string identifier) {
    return {std::string(fileProviderErrorDomain), noSuchItemCode, std::move(identifier)};
}
inline ProviderError featureUnsupported() { return {std::string(cocoaErrorDomain), featureUnsupportedCode, std::nullopt}; }
}  // namespace provider_errors

}  // namespace velk::files
