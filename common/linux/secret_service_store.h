#pragma once

#include <string_view>

#include "common/port/secret_store.h"

namespace velk {

// Secrets in the desktop's Secret Service (libsecret), under the schema
// "app.velk.SessionItem" with the string attributes "service", "account" and "access-group".
class SecretServiceStore final : public SecretStore {
public:
    std::optional<Bytes> findPassword(const SecretQuery& query) override;
};

// Stores an item the way SecretServiceStore finds it, in the default collection. The main
// application's job; here for tests and the demo.
bool storeServiceSecret(const SecretQuery& query, const Bytes& secret, std::string_view label);

}  // namespace velk
