#include "gpu/ContextResources.h"

#include "ffgl/FFGLLog.h"
#include "gpu/ContextKey.h"
#include "plugin/Morvanta.h"
#include "shaders/ShaderTexts.h"

#include <GL/glew.h>

#include <algorithm>
#include <new>

namespace morvanta {

namespace {

constexpr const char* SHADER_COMPILE_FAILED = "Kiv Morvanta: shader compile failed";

// A record is usable in the current context only while its main program is
// still a program there. A host may destroy a context and get its handle back
// for a new one, in which that name means nothing (or something else).
bool stillValid(const ContextResources& record) {
  const GLuint program = record.mainProgram.programName();
  return program != 0 && glIsProgram(program) == GL_TRUE;
}

void releaseGpuObjects(ContextResources& record) {
  record.trailProgram.release();
  record.mainProgram.release();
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

// Builds the record of the current context: the main program, the quad and
// the locations. Null when the program or the quad cannot be built, with
// whatever was made already released.
ContextResources* createRecord(void* key) {
  auto* record = new ContextResources;
  record->contextKey = key;
  record->refCount = 0;
  record->echoTarget = EchoTarget{};
  record->maxTextureSize = 4096;
  record->trailProgramState = TrailProgramState::NotCompiled;
  record->trailParamLocations.fill(0);
  record->mainParamLocations.fill(0);
  record->trailUniformLocations.fill(-1);
  record->mainUniformLocations.fill(-1);

  if (!record->mainProgram.compile(MAIN_VERTEX_TEXT, MAIN_FRAGMENT_TEXT) ||
      !record->quad.initialise()) {
    record->trailProgram.release();
    record->mainProgram.release();
    record->quad.release();
    delete record;
    return nullptr;
  }

  lookUpParamLocations(record->mainProgram, record->mainParamLocations);
  constexpr std::array<const char*, MAIN_UNIFORM_COUNT> passUniforms{
      "inputImage", "maxUV", "RENDERSIZE", "fxEchoMode", "fxEchoTex", "fxEchoMap", "fxEchoSize"};
  for (int i = 0; i < MAIN_UNIFORM_COUNT; ++i) {
    record->mainUniformLocations[i] = record->mainProgram.uniformLocation(passUniforms[i]);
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

void lookUpParamLocations(ffgl::FFGLShader& program,
                          std::array<std::int32_t, PARAM_COUNT>& locations) {
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    const ParamSpec& row = PARAM_SPECS[i];
    const bool colourTail = row.kind == ParamKind::ColorGreen ||
                            row.kind == ParamKind::ColorBlue || row.kind == ParamKind::ColorAlpha;
    locations[i] = colourTail ? -1 : program.uniformLocation(row.uniformName);
  }
}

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

FFResult attach(Morvanta& instance, const FFGLViewportStruct& viewport) {
  void* key = currentContextKey();
  const bool keyedByInstance = key == nullptr;
  if (keyedByInstance) {
    // No context the platform can name: the instance keeps a record of its own.
    key = &instance;
  }

  ContextRegistry& registry = ContextRegistry::get();
  ContextResources* record = nullptr;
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
      // Room in the list first, so that a record once built is always listed.
      list.reserve(list.size() + 1);
      record = createRecord(key);
      if (record != nullptr) {
        record->keyedByInstance = keyedByInstance;
        list.push_back(record);
      }
    }
    releaseIfEmpty(list);
  }

  if (record == nullptr) {
    instance.setResources(nullptr);
    ffgl::hostLog(SHADER_COMPILE_FAILED);
    return FF_FAIL;
  }
  instance.setResources(record);
  instance.setViewport(viewport);
  return FF_SUCCESS;
}

FFResult detach(Morvanta& instance) {
  ContextResources* record = instance.resources();
  if (record != nullptr) {
    ContextRegistry& registry = ContextRegistry::get();
    std::lock_guard<std::mutex> lock(registry.mutex);
    record->refCount -= 1;
    if (record->refCount <= 0) {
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
        void* current = currentContextKey();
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
  }
  instance.setResources(nullptr);
  return FF_SUCCESS;
}

} // namespace morvanta
