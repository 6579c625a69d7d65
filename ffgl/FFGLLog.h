// The host's log: one process-wide callback installed through SetLogCallback.
#pragma once

#include "ffgl/FFGL.h"

namespace ffgl {

void setHostLogCallback(FFLogFunction log);
// Passes one NUL-terminated line to the host's callback; nothing when none is set.
void hostLog(const char* line);
// Compiler messages and other developer output: the debugger output on
// Windows, standard output everywhere.
void debugOutput(const char* text);

} // namespace ffgl
