// Identity of the OpenGL context current on this thread: the key under which
// instances share GPU objects. Null when no context is current.
#pragma once

namespace morvanta {
void* currentContextKey();
}
