/*
 * Helpers that prepare an output with a known colour and then judge what a frame drew by reading
 * its texels back on the CPU.
 */
#include "tests/gpu/GpuTestSupport.h"

namespace gputest {

void fill(GLuint framebuffer, const std::array<float, 4>& color) {
  GLint previous = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  // A scissored clear would reach only the scissor box, so the test is off during the clear and
  // restored afterwards.
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
  glClearBufferfv(GL_COLOR, 0, color.data());
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previous));
  if (scissor == GL_TRUE) {
    glEnable(GL_SCISSOR_TEST);
  }
}

// x1 and y1 are exclusive, and a texel differing in several channels counts once.
int countOtherThan(const host::Image& image, const std::array<float, 4>& color, int x0, int y0,
                   int x1, int y1) {
  int count = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const float* texel = image.at(x, y);
      if (texel[0] != color[0] || texel[1] != color[1] || texel[2] != color[2] ||
          texel[3] != color[3]) {
        ++count;
      }
    }
  }
  return count;
}

bool faceDrawn(const host::OutputFramebuffer& output) {
  const host::Image image = output.read();
  const float* centre = image.at(image.width / 2, image.height / 2);
  return centre[3] > 0.99f && centre[0] + centre[1] + centre[2] > 0.0f;
}

} // namespace gputest
