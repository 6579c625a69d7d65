#include "gpu/TrailPass.h"

#include "gpu/ContextResources.h"
#include "gpu/Uniforms.h"
#include "shaders/ShaderTexts.h"

#include <GL/glew.h>

namespace morvanta {

namespace {

// Storage of the echo trail texture: one trail value per jitter stratum in
// each of its four channels, in half floats.
struct EchoTextureFormat {
  GLint internalFormat;
  GLenum format;
  GLenum type;
};
#ifdef MORVANTA_TEST_INCOMPLETE_ECHO_TARGET
// Test builds only: a depth format cannot be a colour attachment, so the
// framebuffer's own completeness check fails and the failure path runs for real.
constexpr EchoTextureFormat ECHO_TEXTURE_FORMAT{GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT,
                                                GL_UNSIGNED_INT};
#else
constexpr EchoTextureFormat ECHO_TEXTURE_FORMAT{GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
#endif

// The trail program, compiled on the first frame of the record that needs it.
// A failed compile is never tried again: every later frame would pay for it.
bool trailProgramReady(ContextResources& resources) {
  switch (resources.trailProgramState) {
  case TrailProgramState::Ready:
    return true;
  case TrailProgramState::Failed:
    return false;
  case TrailProgramState::NotCompiled:
    break;
  }
  resources.trailProgramState = TrailProgramState::Failed;
  ffgl::FFGLShader& program = resources.trailProgram;
  if (!program.compile(TRAIL_VERTEX_TEXT, TRAIL_FRAGMENT_TEXT)) {
    return false; // the kit has already released what the compile built
  }
  lookUpParamLocations(program, resources.trailParamLocations);
  resources.trailUniformLocations.lookUp(program);
  resources.trailProgramState = TrailProgramState::Ready;
  return true;
}

// (Re)specifies the echo trail texture at `size` and attaches it to the echo
// framebuffer, which is left bound. Existing names are kept. False, with both
// names deleted, when the framebuffer is not complete.
bool allocateEchoTarget(EchoTarget& target, TextureSize size) {
  if (target.texture == 0) {
    glGenTextures(1, &target.texture);
  }
  glBindTexture(GL_TEXTURE_2D, target.texture);
  glTexImage2D(GL_TEXTURE_2D, 0, ECHO_TEXTURE_FORMAT.internalFormat, size.width, size.height, 0,
               ECHO_TEXTURE_FORMAT.format, ECHO_TEXTURE_FORMAT.type, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);

  if (target.framebuffer == 0) {
    glGenFramebuffers(1, &target.framebuffer);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    glDeleteFramebuffers(1, &target.framebuffer);
    glDeleteTextures(1, &target.texture);
    target = EchoTarget{}; // the next trail pass starts again from nothing
    return false;
  }
  const GLfloat transparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  glClearBufferfv(GL_COLOR, 0, transparent);
  target.width = size.width;
  target.height = size.height;
  return true;
}

} // namespace

bool runTrailPass(ContextResources& resources, const ParamValues& values,
                  const TrailPassInput& input, TrailSize& used) {
  const PixelRect& rect = input.rect;
  const TrailSize trail = trailSize(rect.x1 - rect.x0, rect.y1 - rect.y0, resources.maxTextureSize);

  bool drawn = false;
  if (trailProgramReady(resources)) {
    // The host may hand over its scissor test enabled. The main pass sets its
    // own box; the trail must not be cut by the host's, and the frame leaves
    // the test disabled in any case.
    glDisable(GL_SCISSOR_TEST);

    EchoTarget& target = resources.echoTarget;
    const TextureSize allocated{target.width, target.height};
    bool targetReady = false;
    if (target.framebuffer != 0 && trailFits(trail, allocated)) {
      // Fits: neither re-specified nor cleared; this pass overwrites the J x K
      // region it uses and nothing reads beyond it.
      glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
      targetReady = true;
    } else {
      targetReady =
          allocateEchoTarget(target, echoTargetSize(trail, allocated, resources.maxTextureSize));
    }

    if (targetReady) {
      glViewport(0, 0, trail.J, trail.K);
      glUseProgram(resources.trailProgram.programName());
      glBindTexture(GL_TEXTURE_2D, input.inputTexture);
      const auto& locations = resources.trailUniformLocations;
      const Vec4 fxRect = trailRectUniform(rect, input.W, input.H);
      glUniform1i(locations[TrailUniform::InputImage], 0);
      glUniform2f(locations[TrailUniform::MaxUV], input.maxUV.x, input.maxUV.y);
      // The output's size, not the trail's: the program works in output pixels.
      glUniform2f(locations[TrailUniform::RenderSize], static_cast<float>(input.W),
                  static_cast<float>(input.H));
      glUniform4f(locations[TrailUniform::Rect], fxRect.x, fxRect.y, fxRect.z, fxRect.w);
      uploadParamUniforms(values, resources.trailParamLocations);
      resources.quad.draw();
      used = trail;
      drawn = true;
    }
  }

  // Every outcome hands the host's framebuffer and the instance's viewport
  // back to the main pass.
  glBindFramebuffer(GL_FRAMEBUFFER, input.hostFramebuffer);
  glViewport(input.vpX, input.vpY, input.W, input.H);
  return drawn;
}

} // namespace morvanta
