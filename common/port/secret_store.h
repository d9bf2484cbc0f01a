#pragma once

#include <optional>
#include <string>

#include "common/property_value.h"

namespace velk {

// The attributes that name one generic-password item.
struct SecretQuery {
    std::string service;
    std::string account;
    std::string accessGroup;
    bool operator==(const SecretQuery&) const = default;
};

// The platform's secret store. Implementations never log or echo the secret.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The item's whole data; empty when there is no such item or it cannot be read.
    virtual std::optional<Bytes> findPassword(const SecretQuery& query) = 0;
};

}  // namespace velk
