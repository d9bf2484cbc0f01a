/*
 * Looks up and stores binary secrets through libsecret's blocking calls. Both directions name an
 * item by the same schema and the same three attributes, so what one stores the other finds. Each
 * call's GLib error is freed without being reported, and callers learn only whether it worked.
 */
#include "common/linux/secret_service_store.h"

#include <libsecret/secret.h>

#include <string>

namespace velk {

namespace {

// Built once, on first use. The attributes left zeroed have a null name, which ends the list.
const SecretSchema& sessionSchema() {
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "app.velk.SessionItem";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[2] = {"access-group", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return schema;
}

// The Secret Service's errors may describe the item; they are dropped unread.
void discard(GError* error) {
    if (error != nullptr) g_error_free(error);
}

}  // namespace

std::optional<Bytes> findServiceSecret(const SecretQuery& query) {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(
        &sessionSchema(), nullptr, &error, "service", query.service.c_str(), "account", query.account.c_str(),
        "access-group", query.accessGroup.c_str(), nullptr);
    discard(error);
    // No matching item and a failed look-up both end here, so callers cannot tell them apart.
    if (value == nullptr) return std::nullopt;
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    // The data belongs to `value`, so it must be copied before the unref below.
    Bytes secret = bytes != nullptr ? Bytes(bytes, bytes + length) : Bytes{};
    secret_value_unref(value);
    return secret;
}

bool storeServiceSecret(const SecretQuery& query, const Bytes& secret, std::string_view label) {
    // An empty vector may have a null data pointer, hence the literal. The length is passed
    // explicitly, so zero bytes inside the secret are kept.
    SecretValue* value = secret_value_new(secret.empty() ? "" : reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "application/octet-stream");
    GError* error = nullptr;
    // A string_view need not end in a null character, which the C call relies on.
    const std::string labelText(label);
    gboolean stored = secret_password_store_binary_sync(
        &sessionSchema(), SECRET_COLLECTION_DEFAULT, labelText.c_str(), value, nullptr, &error, "service",
        query.service.c_str(), "account", query.account.c_str(), "access-group", query.accessGroup.c_str(), nullptr);
    discard(error);
    secret_value_unref(value);
    return stored != 0;
}

}  // namespace velk
