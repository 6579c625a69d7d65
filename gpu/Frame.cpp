#include "gpu/Frame.h"

#include "gpu/ContextResources.h"
#include "gpu/FrameMath.h"
#include "gpu/TrailPass.h"
#include "gpu/Uniforms.h"

#include <GL/glew.h>

#include <cstdint>

namespace morvanta {

static_assert(static_cast<int>(EchoMode::None) == 0 && static_cast<int>(EchoMode::Inline) == 1 &&
                  static_cast<int>(EchoMode::Trail) == 2 && MAIN_PROGRAM_COUNT == 3,
              "the main programs are indexed by EchoMode");

FFResult processFrame(ContextResources* resources, const ParamValues& values,
                      const FFGLViewportStruct& viewport, const ProcessOpenGLStruct& process) {
  // Preconditions, before any OpenGL call: a frame that cannot be drawn
  // leaves the host's state untouched.
  if (process.numInputTextures == 0) {
    return FF_FAIL;
  }
  if (process.inputTextures == nullptr || process.inputTextures[0] == nullptr) {
    return FF_FAIL;
  }
  if (resources == nullptr) {
    return FF_FAIL;
  }
  const auto vpX = static_cast<std::int32_t>(viewport.x);
  const auto vpY = static_cast<std::int32_t>(viewport.y);
  const auto W = static_cast<std::int32_t>(viewport.width);
  const auto H = static_cast<std::int32_t>(viewport.height);
  // A size of 2^31 or more reads as negative: glScissor would refuse it and
  // leave the host's box in place, and the clear would then wipe pixels
  // outside this layer. Such a frame is refused like an empty one.
  if (W <= 0 || H <= 0) {
    return FF_FAIL;
  }
  // A viewport whose far corner lies past 2^31 - 1 fits no framebuffer, and
  // its scissor boxes (corner plus offset) could not be written in GL's ints.
  if (static_cast<std::int64_t>(vpX) + W > INT32_MAX ||
      static_cast<std::int64_t>(vpY) + H > INT32_MAX) {
    return FF_FAIL;
  }

  const FFGLTextureStruct& input = *process.inputTextures[0];
  const PixelRect rect = windowPixelRect(values, W, H);
  const MaxUV maxUV =
      pictureMaxUV(input.Width, input.Height, input.HardwareWidth, input.HardwareHeight);
  glActiveTexture(GL_TEXTURE0);

  EchoMode mode = chooseEchoMode(values, rect);
  TrailSize trail;
  if (mode == EchoMode::Trail) {
    const TrailPassInput trailInput{rect, vpX, vpY, W, H, maxUV, input.Handle, process.HostFBO};
    if (!runTrailPass(*resources, values, trailInput, trail)) {
      mode = EchoMode::Inline; // the main program smears per pixel instead
    }
  }

  // Main pass. The clear is confined to the instance's viewport: the host may
  // composite several layers into one framebuffer.
  glEnable(GL_SCISSOR_TEST);
  glScissor(vpX, vpY, W, H);
  const GLfloat background[4] = {0.0f, 0.0f, 0.0f,
                                 values[IDX_BLACK_BACKGROUND] > 0.5f ? 1.0f : 0.0f};
  glClearBufferfv(GL_COLOR, 0, background);

  // Only the window and its outline can differ from the clear; the draw is
  // confined to them, so pixels outside are not shaded a second time.
  const PixelRect box = shadedBox(values, rect, W, H);
  glScissor(vpX + box.x0, vpY + box.y0, box.x1 - box.x0, box.y1 - box.y0);
  // The program of the frame's echo path: only that path's code runs per pixel.
  const MainProgram& main = resources->mainPrograms[static_cast<std::size_t>(mode)];
  glUseProgram(main.program.programName());
  glBindTexture(GL_TEXTURE_2D, input.Handle);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, mode == EchoMode::Trail ? resources->echoTarget.texture : 0);
  glActiveTexture(GL_TEXTURE0);

  // Set without testing the locations: OpenGL ignores location -1.
  const auto& locations = main.uniformLocations;
  glUniform1i(locations[MainUniform::InputImage], 0);
  glUniform1i(locations[MainUniform::EchoTexture], 1);
  glUniform2f(locations[MainUniform::MaxUV], maxUV.x, maxUV.y);
  glUniform2f(locations[MainUniform::RenderSize], static_cast<float>(W), static_cast<float>(H));
  if (mode == EchoMode::Trail) {
    const EchoTarget& target = resources->echoTarget;
    const Vec4 echoMap = echoMapUniform(rect, trail);
    const Vec4 echoSize = echoSizeUniform(trail, {target.width, target.height});
    glUniform4f(locations[MainUniform::EchoMap], echoMap.x, echoMap.y, echoMap.z, echoMap.w);
    glUniform4f(locations[MainUniform::EchoSize], echoSize.x, echoSize.y, echoSize.z, echoSize.w);
  }
  uploadParamUniforms(values, main.paramLocations);
  resources->quad.draw();

  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);

  // What the host gets back: the scissor box on the viewport and the test
  // off, no program, no textures bound on the units used, unit 0 active.
  glScissor(vpX, vpY, W, H);
  glDisable(GL_SCISSOR_TEST);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
  return FF_SUCCESS;
}

} // namespace morvanta
