// SecretServiceStore as the programs use it: libsecret is loaded with the first look-up.
#include "common/linux/modules.h"
#include "common/linux/secret_service_store.h"

namespace velk {

std::optional<Bytes> SecretServiceStore::findPassword(const SecretQuery& query) {
    auto find = reinterpret_cast<secret_service_module::Find>(
        modules::symbol(secret_service_module::name, secret_service_module::findEntry));
    Bytes secret;
    if (find == nullptr || !find(&query, &secret)) return std::nullopt;
    return secret;
}

}  // namespace velk
