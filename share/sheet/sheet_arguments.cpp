// The sheet's command line, without the toolkit: VelkMacShare reads it before it knows
// whether the sheet (and Qt with it) is to be loaded at all.
#include "share/sheet/sheet_command.h"

namespace velk::share::sheet_command {
namespace {

// Takes --render FILE and --dark out of `arguments` (up to a "--"), leaving the rest.
std::variant<SheetOptions, share_host::UsageError> takeSheetOptions(std::vector<std::string>& arguments) {
    SheetOptions options;
    std::vector<std::string> rest;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument == "--") {
            rest.insert(rest.end(), arguments.begin() + static_cast<std::ptrdiff_t>(index), arguments.end());
            break;
        }
        if (argument == "--dark") {
            options.dark = true;
        } else if (argument == "--render") {
            if (index + 1 >= arguments.size() || arguments[index + 1].empty()) {
                return share_host::UsageError{"--render needs the file to write the picture to"};
            }
            options.render = arguments[++index];
        } else {
            rest.push_back(argument);
        }
    }
    arguments = std::move(rest);
    return options;
}

}  // namespace

std::variant<Arguments, share_host::UsageError> parseArguments(std::vector<std::string> arguments) {
    auto sheet = takeSheetOptions(arguments);
    if (auto* error = std::get_if<share_host::UsageError>(&sheet)) return *error;
    auto share = share_host::parseArguments(arguments);
    if (auto* error = std::get_if<share_host::UsageError>(&share)) return *error;
    Arguments parsed{std::get<share_host::Options>(share), std::get<SheetOptions>(sheet)};
    if (parsed.share.headless && (parsed.sheet.render || parsed.sheet.dark)) {
        return share_host::UsageError{"--render and --dark draw the sheet; they do not go with --headless"};
    }
    return parsed;
}

}  // namespace velk::share::sheet_command
