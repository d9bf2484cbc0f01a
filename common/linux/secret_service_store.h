#pragma once

#include <string_view>

#include "common/port/secret_store.h"

namespace velk {

// Secrets in the desktop's Secret Service (libsecret), under the schema
// "app.velk.SessionItem" with the string attributes "service", "account" and "access-group".
// libsecret and the GLib stack under it live in the module velk-secret-service.so, loaded by
// the first look-up: a run that needs no session never loads them.
class SecretServiceStore final : public SecretStore {
public:
    std::optional<Bytes> findPassword(const SecretQuery& query) override;
};

// The item's data as libsecret finds it, in this process: what the module runs.
std::optional<Bytes> findServiceSecret(const SecretQuery& query);

// Stores an item the way SecretServiceStore finds it, in the default collection. The main
// application's job; here for tests and the demo.
bool storeServiceSecret(const SecretQuery& query, const Bytes& secret, std::string_view label);

// The entry point of velk-secret-service.so: findServiceSecret, filling `secret` and
// returning true when there is an item.
namespace secret_service_module {
inline constexpr const char* name = "velk-secret-service";
inline constexpr const char* findEntry = "velk_secret_service_find";
using Find = bool (*)(const SecretQuery* query, Bytes* secret);
}  // namespace secret_service_module

}  // namespace velk
