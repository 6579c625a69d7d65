/*
 * Row i of the parameter table, the stored locations and the values all share one index; locations
 * must come from the program in use when uploading.
 */
#include "gpu/Uniforms.h"

#include <GL/glew.h>

#include <cstdint>

namespace morvanta {

void lookUpParamLocations(ffgl::FFGLShader& program, ParamLocations& locations) {
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    const ParamSpec& row = PARAM_SPECS[i];
    // Colour tails get -1 without a lookup, since their values travel with the red row.
    locations[i] = isColorTail(row.kind) ? -1 : program.uniformLocation(row.uniformName);
  }
}

void uploadParamUniforms(const ParamValues& values, const ParamLocations& locations) {
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    const GLint location = locations[i];
    if (location < 0) {
      continue;
    }
    switch (PARAM_SPECS[i].kind) {
    case ParamKind::Float:
      glUniform1f(location, values[i]);
      break;
    case ParamKind::Bool:
      // Strictly above 0.5 is on: 0.5 itself sends 0.
      glUniform1i(location, values[i] > 0.5f ? 1 : 0);
      break;
    case ParamKind::ColorRed:
      // A colour is four consecutive rows, red first; they reach the shader
      // together as one vec4.
      if (i + 3 < PARAM_COUNT) {
        // Red at row 5 sends values 5 to 8; the bound above keeps the alpha read inside the table.
        glUniform4f(location, values[i], values[i + 1], values[i + 2], values[i + 3]);
      }
      break;
    case ParamKind::ColorGreen:
    case ParamKind::ColorBlue:
    case ParamKind::ColorAlpha:
      break;
    }
  }
}

} // namespace morvanta
