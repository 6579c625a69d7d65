// The host's own OpenGL objects: input textures made from pictures, output
// framebuffers the plugin draws into, and readback into an Image. Each owner
// deletes its names in the context that made them (made current for the
// moment if another one is), or not at all once that context is gone.
#pragma once

#include "ffgl/FFGL.h"
#include "host/GlContext.h"
#include "host/Image.h"

#include <cstdint>
#include <memory>
#include <string>

namespace host {

enum class TextureFormat { Rgba8, Rgba32F };

// The context an object was made in, for deleting its names there later.
class ContextBinding {
public:
  ContextBinding();
  // Runs `release` with the object's context current, restoring the caller's
  // context afterwards; skips it when that context no longer exists.
  template <typename Release> void inOwnContext(Release&& release) const {
    if (enter()) {
      release();
      leave();
    }
  }

private:
  bool enter() const;
  void leave() const;
  GlContext* context_ = nullptr;
  std::weak_ptr<void> lifetime_;
  mutable GlContext* previous_ = nullptr;
};

// A GL_TEXTURE_2D holding a picture in its lower-left width x height texels.
// The hardware size may be larger, as hosts that round textures up to powers
// of two hand them over; the texels outside the picture are opaque magenta so
// that a plugin reading past maxUV shows it at once. GL_LINEAR filtering,
// GL_CLAMP_TO_EDGE wrapping, one level.
class InputTexture {
public:
  // A hardware size of 0 means the picture's own. Needs a current context.
  static std::unique_ptr<InputTexture> create(const Image& image, TextureFormat format,
                                              std::string& error, int hardwareWidth = 0,
                                              int hardwareHeight = 0);
  ~InputTexture();
  InputTexture(const InputTexture&) = delete;
  InputTexture& operator=(const InputTexture&) = delete;

  // An RGBA8 texture of the picture's own size, its bytes copied unchanged.
  static std::unique_ptr<InputTexture> create(const Rgba8Image& image, std::string& error);

  // Replaces the picture (same size) in place, as a host does every frame.
  bool upload(const Image& image, std::string& error);
  bool upload(const Rgba8Image& image, std::string& error);

  FFGLuint name() const { return record_.Handle; }
  int width() const { return static_cast<int>(record_.Width); }
  int height() const { return static_cast<int>(record_.Height); }
  // The record a host passes in ProcessOpenGLStruct::inputTextures (copy it
  // to hand the plugin an edited one).
  const FFGLTextureStruct& record() const { return record_; }

private:
  InputTexture() = default;
  ContextBinding binding_;
  TextureFormat format_ = TextureFormat::Rgba8;
  FFGLTextureStruct record_{};
};

// A framebuffer with one colour texture (RGBA8 or RGBA32F) of a given size,
// cleared to transparent black when made. No depth or stencil buffer.
class OutputFramebuffer {
public:
  static std::unique_ptr<OutputFramebuffer> create(int width, int height, TextureFormat format,
                                                   std::string& error);
  ~OutputFramebuffer();
  OutputFramebuffer(const OutputFramebuffer&) = delete;
  OutputFramebuffer& operator=(const OutputFramebuffer&) = delete;

  FFGLuint framebuffer() const { return framebuffer_; }
  FFGLuint texture() const { return texture_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // The whole colour buffer as floats (RGBA8 texels read as c / 255).
  Image read() const;
  // The whole colour buffer as 8-bit RGBA (float texels clamped and rounded),
  // into `image`, which is resized only when its size differs: a caller
  // reading every frame into the same image allocates once.
  void readRgba8(Rgba8Image& image) const;

private:
  OutputFramebuffer() = default;
  ContextBinding binding_;
  FFGLuint framebuffer_ = 0;
  FFGLuint texture_ = 0;
  int width_ = 0;
  int height_ = 0;
};

// Reads a rectangle of colour attachment 0 of `framebuffer` as floats, rows
// bottom-up. Leaves the read framebuffer binding and pack state as it found
// them.
Image readPixels(FFGLuint framebuffer, int x, int y, int width, int height);
// The same as 8-bit RGBA into `rgba` (width * height * 4 bytes).
void readPixelsRgba8(FFGLuint framebuffer, int x, int y, int width, int height, std::uint8_t* rgba);

} // namespace host
