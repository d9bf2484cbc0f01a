// The Secret Service module's entry point, built into velk-secret-service.so only.
#include <type_traits>
#include <utility>

#include "common/linux/secret_service_store.h"

extern "C" __attribute__((visibility("default"))) bool velk_secret_service_find(const velk::SecretQuery* query,
                                                                                velk::Bytes* secret) {
    // An item with empty data still counts as found; `secret` is untouched when there is none.
    auto found = velk::findServiceSecret(*query);
    if (!found) return false;
    *secret = std::move(*found);
    return true;
}

// The loader casts an untyped symbol to Find, so only this check ties the two signatures together.
static_assert(std::is_same_v<decltype(&velk_secret_service_find), velk::secret_service_module::Find>);
