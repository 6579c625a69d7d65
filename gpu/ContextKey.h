// Identity of the OpenGL context current on this thread: the key under which
// instances share GPU objects. Null when no context is current.
#pragma once

namespace morvanta {
void* currentContextKey();

#ifdef MORVANTA_TEST_CONTEXT_KEY
// Test builds only. Makes currentContextKey() answer `key` (null meaning "no
// context") until restored, to stand in for hosts whose context the platform
// cannot name, or whose destroyed context's handle comes back for a new one.
void forceContextKeyForTesting(void* key);
void restoreContextKeyForTesting();
#endif
} // namespace morvanta
