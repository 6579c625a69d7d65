// The OpenGL entry points of the host, loaded once per process through GLEW
// by whichever context backend made the first context current.
#pragma once

#include <string>

namespace host {

// Loads the OpenGL 4.1 entry points with a context current on this thread and
// checks that every function the host calls arrived. On failure answers false
// with a one-line reason in `error`; a later call tries again.
bool loadGlEntryPoints(std::string& error);

} // namespace host
