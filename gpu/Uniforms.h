// The uniforms of the programs, looked up once when a program is linked and
// set every frame: the parameter rows, whose names come from the table, and
// each pass's own uniforms, named by a table of roles beside its program.
#pragma once

#include "ffgl/FFGLShader.h"
#include "params/ParamTable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace morvanta {

// Uniform locations of the parameter rows in a linked program, in table
// order: -1 for the green, blue and alpha rows of a colour (a colour is set as
// one vec4 at its red row) and for rows the program does not use.
using ParamLocations = std::array<std::int32_t, PARAM_COUNT>;

void lookUpParamLocations(ffgl::FFGLShader& program, ParamLocations& locations);

// Sets the parameter uniforms of the program in use; a location below 0 is
// skipped, a colour travels as one vec4 at its red row's location.
void uploadParamUniforms(const ParamValues& values, const ParamLocations& locations);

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

} // namespace morvanta
