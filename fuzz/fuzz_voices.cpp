// The stored voice list ("velk.share.voices" bytes): never an empty list, and a voice read
// from storage always has a slug and a name as stored.
#include <cstddef>
#include <cstdint>

#include "share/mac_share_inbox.h"
#include "tests/support/fake_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velk::testing::FakeContract contract;
    contract.storage.settings.values[std::string(velk::settings_keys::shareVoices)] = velk::Bytes(data, data + size);
    const auto voices = velk::share::MacShareInbox::readVoices(contract.ports());
    if (voices.empty()) __builtin_trap();
    return 0;
}
