#pragma once

#include <istream>
#include <ostream>

#include "files/file_provider_extension.h"

namespace velk::files::host {

// The JSON-lines host: one call per line of `input`, one answer per line of `output`, in
// the order the answers complete. Calls start as they arrive; at the end of the input the
// host waits for every pending answer. A line that is not a call, or names an unknown op,
// is answered with a "host" error and the host goes on. Returns the exit status (0).
int serve(FileProviderExtension& extension, std::istream& input, std::ostream& output);

}  // namespace velk::files::host
