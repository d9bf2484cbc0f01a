#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::share {

// One shared attachment as the sharing application offers it: the same content under one
// or more uniform type identifiers. Calls may block; the share model makes them off the
// main thread, one provider at a time.
class ItemProvider {
public:
    virtual ~ItemProvider() = default;

    // The provider's type identifiers in its own order, most faithful first.
    virtual std::vector<std::string> registeredTypeIdentifiers() const = 0;
    // The name the sharing application proposes for the content; empty when it has none.
    virtual std::optional<std::string> suggestedName() const = 0;

    // The content as a URL object (its absolute text); empty when it is none.
    virtual std::optional<std::string> loadURL() = 0;
    // The content as a text object; empty when it is none.
    virtual std::optional<std::string> loadText() = 0;
    // Delivers the content of `typeIdentifier` as a file to `completion`, exactly once, with
    // no path when it cannot. The file is the provider's own temporary one: it is valid only
    // until `completion` returns.
    virtual void loadFileRepresentation(
        std::string_view typeIdentifier,
        const std::function<void(const std::optional<std::filesystem::path>& file)>& completion) = 0;

    // True when any registered identifier conforms to `typeIdentifier` along the uniform-type
    // hierarchy.
    bool hasItemConformingTo(std::string_view typeIdentifier) const;
};

}  // namespace velk::share
