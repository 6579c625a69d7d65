// GPU objects shared by every instance drawing in one OpenGL context, and the
// process-wide registry that lets later instances find them.
#pragma once

#include "ffgl/FFGL.h"
#include "ffgl/FFGLScreenQuad.h"
#include "ffgl/FFGLShader.h"
#include "gpu/Uniforms.h"
#include "params/ParamTable.h"
#include "shaders/ShaderTexts.h"

#include <array>
#include <cstddef>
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

// The main pass's own uniforms. A new one is a role, its row and its upload
// in processFrame. A main program lacks those its echo path does not read
// (only the trail path's reads the echo trail), and has them at -1.
enum class MainUniform : int {
  InputImage,
  MaxUV,
  RenderSize,
  EchoTexture,
  EchoMap,
  EchoSize,
  Count
};
inline constexpr std::array MAIN_PASS_UNIFORMS{
    PassUniform<MainUniform>{MainUniform::InputImage, "inputImage"},
    PassUniform<MainUniform>{MainUniform::MaxUV, "maxUV"},
    PassUniform<MainUniform>{MainUniform::RenderSize, "RENDERSIZE"},
    PassUniform<MainUniform>{MainUniform::EchoTexture, "fxEchoTex"},
    PassUniform<MainUniform>{MainUniform::EchoMap, "fxEchoMap"},
    PassUniform<MainUniform>{MainUniform::EchoSize, "fxEchoSize"},
};

// The trail pass's own uniforms. A new one is a role, its row and its upload
// in runTrailPass.
enum class TrailUniform : int { InputImage, MaxUV, RenderSize, Rect, Count };
inline constexpr std::array TRAIL_PASS_UNIFORMS{
    PassUniform<TrailUniform>{TrailUniform::InputImage, "inputImage"},
    PassUniform<TrailUniform>{TrailUniform::MaxUV, "maxUV"},
    PassUniform<TrailUniform>{TrailUniform::RenderSize, "RENDERSIZE"},
    PassUniform<TrailUniform>{TrailUniform::Rect, "fxRect"},
};

// A main program and its locations, looked up once when it is built.
struct MainProgram {
  ffgl::FFGLShader program;
  ParamLocations paramLocations{};
  PassUniformLocations<MAIN_PASS_UNIFORMS> uniformLocations;
};

struct ContextResources {
  const void* contextKey = nullptr;
  std::int32_t refCount = 0;
  ffgl::FFGLShader trailProgram;
  // One main program per echo path, indexed by EchoMode, all built when the
  // record is: a frame only picks one, it never compiles.
  std::array<MainProgram, MAIN_PROGRAM_COUNT> mainPrograms;
  ffgl::FFGLScreenQuad quad;
  EchoTarget echoTarget;
  std::int32_t maxTextureSize = 4096;
  TrailProgramState trailProgramState = TrailProgramState::NotCompiled;
  ParamLocations trailParamLocations{};
  PassUniformLocations<TRAIL_PASS_UNIFORMS> trailUniformLocations;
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

// GL_MAX_TEXTURE_SIZE as the trail pass may use it.
constexpr std::int32_t clampMaxTextureSize(std::int32_t glMax) {
  return glMax < 256 ? 256 : (glMax > 4096 ? 4096 : glMax);
}

} // namespace morvanta
