#pragma once

#include <filesystem>
#include <string_view>

#include "common/linux/environment.h"

namespace velk::linux_platform {

// Where an extension's compiled texts are: the folder named by `environmentVariable` when it
// is set and not empty, else "texts" beside the executable (a build folder), else
// "../share/velk/<extension>/texts" from it (an installed tree).
std::filesystem::path textsDirectory(std::string_view environmentVariable, std::string_view extension,
                                     const EnvironmentLookup& environment = processEnvironment());

}  // namespace velk::linux_platform
