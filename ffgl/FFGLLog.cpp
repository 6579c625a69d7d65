// The host's log and the developer output of the kit.
#include "ffgl/FFGLLog.h"

#include <atomic>
#include <cstdio>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace ffgl {

namespace {
// Hosts may install the callback from another thread than the one that logs;
// an atomic keeps the read of the pointer whole without taking a lock.
std::atomic<FFLogFunction> hostLogFunction{nullptr};
} // namespace

void setHostLogCallback(FFLogFunction log) {
  hostLogFunction.store(log);
}

void hostLog(const char* line) {
  FFLogFunction log = hostLogFunction.load();
  if (log != nullptr && line != nullptr) {
    log(line);
  }
}

void debugOutput(const char* text) {
  if (text == nullptr) {
    return;
  }
#if defined(_WIN32)
  OutputDebugStringA(text);
#endif
  std::fputs(text, stdout);
  std::fflush(stdout);
}

} // namespace ffgl
