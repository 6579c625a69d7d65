// morvanta-render's work once its command line is parsed: load the plugin as a
// host does, read the input, render every frame through plugMain and write
// the output, which appears under its name only when complete.
#pragma once

#include "morvanta-render/cli/Options.h"

#include <string>

namespace render {

// Answers the exit code. Messages go to stderr (one line per failure), the
// --list-params table to stdout.
int runTool(const Options& options);

} // namespace render
