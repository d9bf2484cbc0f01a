#pragma once

#include <filesystem>

namespace velk::testing {

// PEM files of a throwaway certificate authority and of a server certificate it signed for
// "localhost", 127.0.0.1 and ::1, made fresh at run time.
struct TestCertificates {
    std::filesystem::path caFile;    // the authority's certificate: trust this one
    std::filesystem::path certFile;  // the server's certificate
    std::filesystem::path keyFile;   // the server's private key
};

// Writes ca.pem, server.pem and server-key.pem into `folder` (which must exist).
// Throws std::runtime_error when OpenSSL fails; meant for test set-up only.
TestCertificates makeTestCertificates(const std::filesystem::path& folder);

}  // namespace velk::testing
