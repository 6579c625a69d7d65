// GPU objects shared by every instance drawing in one OpenGL context, and the
// process-wide registry that lets later instances find them.
#pragma once

#include "ffgl/FFGL.h"
#include "ffgl/FFGLScreenQuad.h"
#include "ffgl/FFGLShader.h"
#include "plugin/ParamSpecs.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace morvanta {

struct EchoTarget {
  std::uint32_t framebuffer = 0;
  std::uint32_t texture = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

enum class TrailProgramState : std::int32_t { NotCompiled = 0, Ready = 1, Failed = -1 };

// Indices into mainUniformLocations / trailUniformLocations.
enum MainUniform : int {
  MAIN_INPUT_IMAGE,
  MAIN_MAX_UV,
  MAIN_RENDERSIZE,
  MAIN_FX_ECHO_MODE,
  MAIN_FX_ECHO_TEX,
  MAIN_FX_ECHO_MAP,
  MAIN_FX_ECHO_SIZE,
  MAIN_UNIFORM_COUNT
};
enum TrailUniform : int {
  TRAIL_INPUT_IMAGE,
  TRAIL_MAX_UV,
  TRAIL_RENDERSIZE,
  TRAIL_FX_RECT,
  TRAIL_UNIFORM_COUNT
};

struct ContextResources {
  const void* contextKey = nullptr;
  std::int32_t refCount = 0;
  ffgl::FFGLShader trailProgram;
  ffgl::FFGLShader mainProgram;
  ffgl::FFGLScreenQuad quad;
  EchoTarget echoTarget;
  std::int32_t maxTextureSize = 4096;
  TrailProgramState trailProgramState = TrailProgramState::NotCompiled;
  std::array<std::int32_t, PARAM_COUNT> trailParamLocations{};
  std::array<std::int32_t, PARAM_COUNT> mainParamLocations{};
  std::array<std::int32_t, TRAIL_UNIFORM_COUNT> trailUniformLocations{-1, -1, -1, -1};
  std::array<std::int32_t, MAIN_UNIFORM_COUNT> mainUniformLocations{-1, -1, -1, -1, -1, -1, -1};
  // True when no context could be named at attach and the key is the
  // attaching instance's address.
  bool keyedByInstance = false;
};

// The list of live records. Created on first use and never destroyed, so it
// stays valid while the process exits.
struct ContextRegistry {
  std::mutex mutex;
  std::vector<ContextResources*> list;
  static ContextRegistry& get();
};

// GL set-up of an instance: the record of the current context, created on
// first use, or null when its shaders or quad cannot be built (the host log
// then has one line). With no context current the record is keyed by
// `instanceKey`, so that the instance gets a record of its own.
ContextResources* attach(const void* instanceKey);
// GL tear-down: gives up one instance's hold on `record` (null: nothing); the
// last hold deletes the record and its GPU objects.
void detach(ContextResources* record);

// Uniform locations of the parameter rows in a linked program, in table
// order: -1 for the green, blue and alpha rows of a colour (a colour is set as
// one vec4 at its red row) and for rows the program does not use.
void lookUpParamLocations(ffgl::FFGLShader& program,
                          std::array<std::int32_t, PARAM_COUNT>& locations);

// GL_MAX_TEXTURE_SIZE as the trail pass may use it.
constexpr std::int32_t clampMaxTextureSize(std::int32_t glMax) {
  return glMax < 256 ? 256 : (glMax > 4096 ? 4096 : glMax);
}

} // namespace morvanta
