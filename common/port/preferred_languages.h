#pragma once

#include <string>
#include <vector>

namespace velk {

// The user's preferred languages as language tags ("zh-TW", "en-US"), most preferred first.
class PreferredLanguages {
public:
    virtual ~PreferredLanguages() = default;
    virtual std::vector<std::string> languages() const = 0;
};

}  // namespace velk
