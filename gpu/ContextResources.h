// GPU objects shared by every instance drawing in one OpenGL context, and the
// process-wide registry that lets later instances find them.
#pragma once

#include "ffgl/FFGL.h"
#include "ffgl/FFGLScreenQuad.h"
#include "ffgl/FFGLShader.h"
#include "plugin/ParamSpecs.h"
#include "shaders/ShaderTexts.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <vector>

namespace morvanta {

struct EchoTarget {
  std::uint32_t framebuffer = 0;
  std::uint32_t texture = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

enum class TrailProgramState : std::int32_t { NotCompiled = 0, Ready = 1, Failed = -1 };

// A uniform a pass sets itself, apart from the parameter rows: its role in
// the pass and its name in the program.
template <typename Role> struct PassUniform {
  Role role;
  const char* name;
};

// Whether `table` has one row per role of its enum, in the enum's order, so
// that a role indexes its own row.
template <typename Role, std::size_t N>
constexpr bool oneRowPerRole(const std::array<PassUniform<Role>, N>& table) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(table[i].role) != i) {
      return false;
    }
  }
  return N == static_cast<std::size_t>(Role::Count);
}

// The locations of a pass's own uniforms in its linked program, one per row of
// `TABLE` and read by role. Each is -1 until looked up, and stays -1 for a name
// the program does not use: OpenGL ignores a set at -1, while 0 would be a
// real location. A table that misses a role does not compile.
template <const auto& TABLE> class PassUniformLocations {
  using Row = typename std::remove_cvref_t<decltype(TABLE)>::value_type;
  using Role = decltype(Row::role);
  static_assert(oneRowPerRole(TABLE), "a pass's uniform table has one row per role, in order");

public:
  std::int32_t operator[](Role role) const { return locations_[static_cast<std::size_t>(role)]; }
  void lookUp(ffgl::FFGLShader& program) {
    for (std::size_t i = 0; i < TABLE.size(); ++i) {
      locations_[i] = program.uniformLocation(TABLE[i].name);
    }
  }

private:
  static constexpr std::array<std::int32_t, TABLE.size()> unset() {
    std::array<std::int32_t, TABLE.size()> locations{};
    locations.fill(-1);
    return locations;
  }
  std::array<std::int32_t, TABLE.size()> locations_ = unset();
};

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
  std::array<std::int32_t, PARAM_COUNT> paramLocations{};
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
  std::array<std::int32_t, PARAM_COUNT> trailParamLocations{};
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
