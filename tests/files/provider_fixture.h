#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "common/linux/curl_http_client.h"
#include "common/linux/linux_file_system.h"
#include "files/provider_api.h"
#include "tests/support/fake_platform.h"
#include "tests/support/velk_service_process.h"

namespace velk::files::testing {

using velk::testing::FakeClock;
using velk::testing::FakeContract;
using velk::testing::FakeLanguages;
using velk::testing::TemporaryFolder;
using velk::testing::VelkServiceProcess;

inline constexpr std::string_view serviceToken = "files-test-token";

// A real velk-service on loopback serving fixtures from a temporary folder, and the ports
// a provider needs: the contract's doubles with a session and the service's address, the
// real curl client and file manager, and an injected clock and language list.
class ProviderFixture {
public:
    ProviderFixture()
        : service_(VelkServiceProcess::Options{data_.path(), std::string(serviceToken)}),
          files_(scratch_.path()) {
        contract.secrets.setToken(serviceToken);
        contract.setBase(service_.baseURL());
        languages.list = {"en-US"};
    }

    ProviderPorts ports() { return ProviderPorts{contract.ports(), http_, files_, languages, clock}; }

    // The catalog answer's body, and optionally the status it comes with.
    void setCatalog(std::string_view body, int status = 200) {
        std::filesystem::remove(endpoint() / "files.sse");
        write(endpoint() / "files.json", body);
        if (status == 200) std::filesystem::remove(endpoint() / "files.status");
        else write(endpoint() / "files.status", std::to_string(status));
    }
    void setContent(std::string_view fileID, std::string_view bytes) {
        std::filesystem::create_directories(endpoint() / "files" / fileID);
        write(endpoint() / "files" / fileID / "content", bytes);
    }
    void removeContent(std::string_view fileID) { std::filesystem::remove_all(endpoint() / "files" / fileID); }
    // Content the service sends only after `delay` (the body gains a line break).
    void setSlowContent(std::string_view fileID, std::string_view line, std::chrono::milliseconds delay) {
        removeContent(fileID);
        std::filesystem::create_directories(endpoint() / "files" / fileID);
        write(endpoint() / "files" / fileID / "content.sse",
              "#delay " + std::to_string(delay.count()) + "\n" + std::string(line) + "\n");
    }
    // A catalog answer (one line of JSON) that starts only after `delay`.
    void setSlowCatalog(std::string_view body, std::chrono::milliseconds delay) {
        std::filesystem::remove(endpoint() / "files.json");
        std::filesystem::remove(endpoint() / "files.status");
        write(endpoint() / "files.sse", "#delay " + std::to_string(delay.count()) + "\n" + std::string(body) + "\n");
    }

    // How many catalog requests the service has answered.
    int catalogRequests() const {
        int count = 0;
        for (const auto& request : service_.requests())
            if (request.path == "/api/velk/v1/files") ++count;
        return count;
    }
    int requests() const { return static_cast<int>(service_.requests().size()); }
    // Ends the service: requests on their way fail, later ones find no one.
    void stopService() { service_.stop(); }

    const std::filesystem::path& temporaryBase() const { return scratch_.path(); }
    FileSystem& fileSystem() { return files_; }

    FakeContract contract;
    FakeLanguages languages;
    FakeClock clock;

private:
    std::filesystem::path endpoint() const { return data_.path() / "api" / "velk" / "v1"; }
    static void write(const std::filesystem::path& file, std::string_view bytes) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }

    TemporaryFolder data_;
    TemporaryFolder scratch_;
    VelkServiceProcess service_;
    CurlHttpClient http_;
    LinuxFileSystem files_;
};

// A catalog record as the service writes it; fields left empty are not written.
inline std::string record(std::string_view fileID, std::string_view name, std::string_view thread = {},
                          std::string_view ext = {}, int current = 1) {
    std::string json = R"({"file_id":")" + std::string(fileID) + R"(","name":")" + std::string(name) + '"';
    if (!thread.empty()) json += R"(,"thread":")" + std::string(thread) + '"';
    if (!ext.empty()) json += R"(,"ext":")" + std::string(ext) + '"';
    json += R"(,"current":)" + std::to_string(current) + R"(,"versions":[{"size":3,"at":1000}]})";
    return json;
}

inline std::string catalogOf(const std::vector<std::string>& records) {
    std::string json = R"({"files":[)";
    bool first = true;
    for (const std::string& one : records) {
        if (!first) json += ',';
        json += one;
        first = false;
    }
    return json + "]}";
}

inline std::string catalogOf(std::initializer_list<std::string> records) {
    return catalogOf(std::vector<std::string>(records));
}

}  // namespace velk::files::testing
