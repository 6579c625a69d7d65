// The full-screen quad every pass draws.
#include "ffgl/FFGLScreenQuad.h"

#include <GL/glew.h>

#include <cstddef>
#include <cstdint>

namespace ffgl {

namespace {

// Member order is the buffer layout: uv starts at byte 0 and position at byte 8, five floats in
// all.
struct QuadVertex {
  float u, v;
  float x, y, z;
};
static_assert(sizeof(QuadVertex) == 20, "the quad's stride is 20 bytes");

// Two triangles over clip space; uv runs 0..1 from the lower-left corner.
constexpr QuadVertex QUAD_VERTICES[6] = {
    {0.0f, 1.0f, -1.0f, 1.0f, 0.0f},  {1.0f, 1.0f, 1.0f, 1.0f, 0.0f},
    {0.0f, 0.0f, -1.0f, -1.0f, 0.0f}, {0.0f, 0.0f, -1.0f, -1.0f, 0.0f},
    {1.0f, 1.0f, 1.0f, 1.0f, 0.0f},   {1.0f, 0.0f, 1.0f, -1.0f, 0.0f},
};

// With an array buffer bound, `glVertexAttribPointer` reads its pointer argument as a byte offset
// into that buffer.
const void* byteOffset(std::uintptr_t offset) {
  return reinterpret_cast<const void*>(offset);
}

} // namespace

// Needs a current context with GL entry points loaded. Releasing first lets a repeated call
// replace the old objects instead of leaking them.
bool FFGLScreenQuad::initialise() {
  release();
  glGenVertexArrays(1, &vertexArray_);
  glGenBuffers(1, &vertexBuffer_);
  if (vertexArray_ == 0 || vertexBuffer_ == 0) {
    release();
    return false;
  }
  glBindVertexArray(vertexArray_);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  glBufferData(GL_ARRAY_BUFFER, sizeof(QUAD_VERTICES), QUAD_VERTICES, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  // Attribute 0 is the position and attribute 1 the uv, which the vertex shader's locations must
  // match. Each call records the buffer bound at that moment, so the bind comes first and
  // unbinding later does no harm.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(QuadVertex),
                        byteOffset(offsetof(QuadVertex, x)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(QuadVertex),
                        byteOffset(offsetof(QuadVertex, u)));
  // Hosts expect no vertex array and no array buffer bound between calls.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return true;
}

// Draws with whatever program is current; without a successful `initialise` it does nothing.
void FFGLScreenQuad::draw() const {
  if (vertexArray_ == 0) {
    return;
  }
  glBindVertexArray(vertexArray_);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glBindVertexArray(0);
}

// Zeroed names make a second call a no-op and turn `draw` off.
void FFGLScreenQuad::release() {
  if (vertexBuffer_) {
    glDeleteBuffers(1, &vertexBuffer_);
    vertexBuffer_ = 0;
  }
  if (vertexArray_) {
    glDeleteVertexArrays(1, &vertexArray_);
    vertexArray_ = 0;
  }
}

} // namespace ffgl
