// Two triangles covering clip space, with texture coordinates 0..1 from the
// lower-left corner. Attribute 0: position (x, y, z); attribute 1: uv.
#pragma once

namespace ffgl {

class FFGLScreenQuad {
public:
  FFGLScreenQuad() = default;
  ~FFGLScreenQuad() = default; // see release()
  FFGLScreenQuad(const FFGLScreenQuad&) = delete;
  FFGLScreenQuad& operator=(const FFGLScreenQuad&) = delete;

  bool initialise();
  // Binds the quad's vertex array, draws 6 vertices, binds vertex array 0.
  // Draws nothing when not initialised.
  void draw() const;
  void release();

private:
  unsigned vertexArray_ = 0;
  unsigned vertexBuffer_ = 0;
};

} // namespace ffgl
