#include "gpu/ContextResources.h"

#include "ffgl/FFGLLog.h"
#include "gpu/ContextKey.h"
#include "shaders/ShaderTexts.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <new>

namespace morvanta {

namespace {

constexpr const char* SHADER_COMPILE_FAILED = "Kiv Morvanta: shader compile failed";

// A record is usable in the current context only while each of its main
// programs is still a program there. A host may destroy a context and get its
// handle back for a new one, in which those names mean nothing (or something
// else).
bool stillValid(const ContextResources& record) {
  return std::all_of(record.mainPrograms.begin(), record.mainPrograms.end(),
                     [](const MainProgram& main) {
                       const GLuint program = main.program.programName();
                       return program != 0 && glIsProgram(program) == GL_TRUE;
                     });
}

void releaseGpuObjects(ContextResources& record) {
  record.trailProgram.release();
  for (MainProgram& main : record.mainPrograms) {
    main.program.release();
  }
  record.quad.release();
  EchoTarget& target = record.echoTarget;
  if (target.framebuffer != 0) {
    glDeleteFramebuffers(1, &target.framebuffer);
  }
  if (target.texture != 0) {
    glDeleteTextures(1, &target.texture);
  }
  target = EchoTarget{};
}

// Builds one main program per echo path with its locations; false as soon as
// one does not compile (the kit has released that one; the caller releases
// those built before it).
bool buildMainPrograms(ContextResources& record) {
  for (std::size_t path = 0; path < record.mainPrograms.size(); ++path) {
    MainProgram& main = record.mainPrograms[path];
    const std::array<const char*, 3> fragment{MAIN_FRAGMENT_VERSION,
                                              MAIN_FRAGMENT_PATH_DEFINES[path], MAIN_FRAGMENT_BODY};
    if (!main.program.compile(MAIN_VERTEX_TEXT, fragment)) {
      return false;
    }
    lookUpParamLocations(main.program, main.paramLocations);
    main.uniformLocations.lookUp(main.program);
  }
  return true;
}

// Builds the record of the current context: the main programs, the quad and
// the locations. Null when a program or the quad cannot be built, or when
// memory runs out while they are, with whatever was made already released.
ContextResources* createRecord(const void* key, bool& compileFailed) {
  auto* record = new ContextResources; // fields start as a new record's
  record->contextKey = key;
  try {
    if (!buildMainPrograms(*record) || !record->quad.initialise()) {
      compileFailed = true;
      releaseGpuObjects(*record);
      delete record;
      return nullptr;
    }
  } catch (...) {
    releaseGpuObjects(*record);
    delete record;
    throw;
  }

  GLint maxTextureSize = 0; // stays 0 if the query answers nothing
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  record->maxTextureSize = clampMaxTextureSize(maxTextureSize);
  record->refCount = 1;
  return record;
}

// An empty list holds no heap memory: the registry outlives every unload of
// the library, and memory only it can reach would be lost with each one.
void releaseIfEmpty(std::vector<ContextResources*>& list) {
  if (list.empty()) {
    std::vector<ContextResources*>().swap(list);
  }
}

} // namespace

ContextRegistry& ContextRegistry::get() {
  // Never destroyed: instances may still detach while the process exits,
  // after static destructors have run. Built in the library's own storage
  // rather than on the heap, and with a list that gives its memory back when
  // it empties (releaseIfEmpty), so that a host unloading the library after
  // its last instance leaves nothing of it behind.
  alignas(ContextRegistry) static unsigned char storage[sizeof(ContextRegistry)];
  static ContextRegistry* const registry = new (storage) ContextRegistry;
  return *registry;
}

ContextResources* attach(const void* instanceKey) {
  const void* key = currentContextKey();
  const bool keyedByInstance = key == nullptr;
  if (keyedByInstance) {
    // No context the platform can name: the instance keeps a record of its own.
    key = instanceKey;
  }

  ContextRegistry& registry = ContextRegistry::get();
  ContextResources* record = nullptr;
  bool compileFailed = false;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto& list = registry.list;
    const auto found = std::find_if(list.begin(), list.end(), [key](const ContextResources* r) {
      return r->contextKey == key;
    });
    if (found != list.end()) {
      if (stillValid(**found)) {
        (*found)->refCount += 1;
        record = *found;
      } else {
        // The context behind this key is gone. The record stays with the
        // instances still attached to it; the last of them frees it.
        list.erase(found);
      }
    }
    if (record == nullptr) {
      // Out of memory anywhere from here on fails this set-up alone: nothing
      // built for it survives and the list is as it was. Only a compile
      // failure is worth a line in the host's log.
      try {
        record = createRecord(key, compileFailed); // cleans up after itself when it throws
        if (record != nullptr) {
          record->keyedByInstance = keyedByInstance;
          list.push_back(record);
        }
      } catch (...) {
        if (record != nullptr) { // built, but the list could not take it
          releaseGpuObjects(*record);
          delete record;
        }
        record = nullptr;
      }
    }
    releaseIfEmpty(list);
  }

  if (compileFailed) {
    ffgl::hostLog(SHADER_COMPILE_FAILED);
  }
  return record;
}

void detach(ContextResources* record) {
  if (record == nullptr) {
    return;
  }
  ContextRegistry& registry = ContextRegistry::get();
  std::lock_guard<std::mutex> lock(registry.mutex);
  record->refCount -= 1;
  if (record->refCount > 0) {
    return;
  }
  auto& list = registry.list;
  const auto listed = std::find(list.begin(), list.end(), record);
  if (listed != list.end()) {
    list.erase(listed);
    releaseIfEmpty(list);
    // Names are deleted only in the context they belong to. A host that
    // tears an instance down with another context current (or none, after
    // destroying its own) would otherwise delete another record's objects,
    // or call a driver entry point with no context, which can crash on
    // Windows. The objects of an unreachable context die with it.
    const void* current = currentContextKey();
    const bool inOwnContext =
        current == record->contextKey || (current == nullptr && record->keyedByInstance);
    if (inOwnContext) {
      releaseGpuObjects(*record);
    }
  }
  // A record that attach dropped as stale belonged to a context that no
  // longer exists: its objects died with it, and its names may by now
  // denote objects of the record that replaced it under the same handle.
  // Only its memory is freed.
  delete record;
}

} // namespace morvanta
