/*
 * Builds a self-signed authority and a server certificate issued by it, then writes them out as
 * PEM. Both follow one order: key, bare certificate, issuer, extensions and the signature last,
 * because the signature covers the fields set before it. check() turns OpenSSL's failure returns
 * into exceptions, and the unique_ptr aliases free keys and certificates on the way out. The
 * authority's private key is not written to a file, so it is gone when makeTestCertificates
 * returns.
 */
#include "tests/support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace velk::testing {
namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificates: ") + what);
    }
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Some values are worked out from these two certificates: "hash" from the subject's public
    // key, "keyid:always" from the issuer's key identifier. Both sources must be in place before
    // the extension is made.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "certificate extension");
    // X509_add_ext stores a copy, so the extension is freed here in either case, before check can
    // throw.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    check(added, "adding an extension");
}

Certificate newCertificate(EVP_PKEY* key, const char* commonName, long serial) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "certificate");
    // X.509 counts versions from zero: 2 means version 3, the one that allows extensions.
    check(X509_set_version(certificate.get(), 2) == 1, "version");
    // Certificates of one issuer need different serial numbers, hence 1 for the authority and 2
    // for the server.
    check(ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial) == 1, "serial");
    // Back-dated a little so that a clock a few minutes off still accepts it.
    check(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr, "not before");
    check(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7L * 24 * 3600) != nullptr, "not after");
    check(X509_set_pubkey(certificate.get(), key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(certificate.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                                     -1, -1, 0) == 1,
          "subject");
    // Still without issuer, extensions and signature; the caller adds these.
    return certificate;
}

// Writes the certificate if there is one, otherwise the key, so callers pass exactly one of the
// two. The key is written without a passphrase.
void writePem(const std::filesystem::path& path, X509* certificate, EVP_PKEY* key) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    check(file != nullptr, "opening a PEM file");
    const bool written = certificate ? PEM_write_X509(file, certificate) == 1
                                     : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose comes first in the condition so that the file is closed even after a failed write.
    // Its result counts too, since buffered bytes may fail to reach the disk only then.
    check(std::fclose(file) == 0 && written, "writing a PEM file");
}

}  // namespace

TestCertificates makeTestCertificates(const std::filesystem::path& folder) {
    Key caKey = newKey();
    Certificate ca = newCertificate(caKey.get(), "Velk Test CA", 1);
    // Issuer and subject are the same name, which together with signing by its own key makes this
    // a self-signed root.
    check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1, "issuer");
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // X509_sign returns the size of the signature, not 1, so success is tested as greater than
    // zero.
    check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "signing the authority");

    Key serverKey = newKey();
    Certificate server = newCertificate(serverKey.get(), "localhost", 2);
    check(X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) == 1, "issuer");
    addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    addExtension(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "signing the server certificate");

    TestCertificates files{folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
    writePem(files.caFile, ca.get(), nullptr);
    writePem(files.certFile, server.get(), nullptr);
    writePem(files.keyFile, nullptr, serverKey.get());
    return files;
}

}  // namespace velk::testing
