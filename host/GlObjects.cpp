/*
 * Creates, refills, reads back and deletes the GL objects a host hands to a plugin: input textures
 * and framebuffers to render into. The create functions validate sizes first, so a bad request is
 * refused with a reason before any GL name is made, and then return an owner whose destructor
 * deletes the names. Those destructors go through a binding that remembers the context current at
 * construction, because GL names mean nothing in another context. The creation, upload and
 * readback paths need a context current on the calling thread and put back the bindings and
 * alignments they change.
 */
#include "host/GlObjects.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace host {

namespace {

// Texels outside the picture keep this colour, so a plugin that samples past the picture's edge
// shows magenta in its output. With linear filtering even a sample less than half a texel inside
// that edge blends some of it in.
constexpr float LEAK_COLOR[4] = {1.0f, 0.0f, 1.0f, 1.0f}; // opaque magenta

// For state with a single value only: a name that answers several integers, such as a viewport,
// would write past `value`. A query that fails leaves the initial 0.
GLint currentInteger(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

// The host's helpers run between plugin calls whose GL state is checked, so
// each leaves the bindings and pixel-store values it touches as it found them.
class TextureBindingKeeper {
public:
  // Must be constructed before the first bind or pixel-store change. GL_TEXTURE_BINDING_2D refers
  // to the active texture unit, so that unit must stay the same until the destructor runs.
  TextureBindingKeeper()
      : texture_(currentInteger(GL_TEXTURE_BINDING_2D)),
        alignment_(currentInteger(GL_UNPACK_ALIGNMENT)) {}
  ~TextureBindingKeeper() {
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_));
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_);
  }

private:
  GLint texture_;
  GLint alignment_;
};

// NaN is caught first because clamp would pass it through and lround has no defined result for it.
// Values round to the nearest step: 0.5 gives 127.5 and so 128, while 1.7 is clamped and gives
// 255.
std::uint8_t toByte(float value) {
  const float clamped = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
  return static_cast<std::uint8_t>(std::lround(clamped * 255.0f));
}

// Specifies `texture` (bound on the active unit) at the picture's position,
// converting to the texture's format.
void uploadPicture(const Image& image, TextureFormat format) {
  // Rows are packed without padding. Under an inherited alignment of 8, a byte picture 3 pixels
  // wide would have its 12-byte rows read as 16 and come out skewed. The caller's keeper restores
  // the old value.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (format == TextureFormat::Rgba32F) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, GL_RGBA, GL_FLOAT,
                    image.rgba.data());
    return;
  }
  std::vector<std::uint8_t> bytes(image.rgba.size());
  std::transform(image.rgba.begin(), image.rgba.end(), bytes.begin(), toByte);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE,
                  bytes.data());
}

GLint internalFormat(TextureFormat format) {
  return format == TextureFormat::Rgba32F ? GL_RGBA32F : GL_RGBA8;
}

// The sign tests come first, since a negative side would turn into a huge unsigned number.
// Widening before multiplying matters too: 32768 x 32768 x 4 is 4294967296, beyond a 32-bit int.
bool sizeMatches(const Rgba8Image& image) {
  return image.width > 0 && image.height > 0 &&
         image.rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4;
}

bool sizeMatches(const Image& image) {
  return image.width > 0 && image.height > 0 &&
         image.rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4;
}

} // namespace

// ---- ContextBinding --------------------------------------------------------

ContextBinding::ContextBinding() : context_(GlContext::current()) {
  if (context_) {
    lifetime_ = context_->lifetime();
  }
}

// Makes the remembered context current and answers whether GL calls on its names may follow. The
// context to return to is kept in a single slot for leave(), so a second enter() before leave()
// would overwrite it.
bool ContextBinding::enter() const {
  previous_ = GlContext::current();
  if (!context_) {
    return true; // made in a context this class does not manage: use the current one
  }
  // Has to precede any comparison or use of context_: once the context is destroyed the pointer
  // dangles, and a newer context could sit at the same address. It also has to follow the null
  // test, because a binding made without a context holds an empty lifetime that counts as expired.
  if (lifetime_.expired()) {
    return false; // the names died with their context
  }
  return previous_ == context_ || context_->makeCurrent();
}

void ContextBinding::leave() const {
  if (!context_ || previous_ == context_) {
    return;
  }
  // If the thread had no context before enter(), it is left with none again.
  if (previous_) {
    previous_->makeCurrent();
  } else {
    GlContext::releaseCurrent();
  }
}

// ---- InputTexture ----------------------------------------------------------

namespace {

// How a host samples a layer's input: filtered, clamped, one level.
void setInputSampling() {
  // These calls act on the texture bound to the active unit, so the caller binds first. Clamping
  // keeps samples at one edge from wrapping round to the opposite one.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
}

bool fitsTheDriver(int width, int height, std::string& error) {
  // The limit belongs to the current context and is inclusive: a side equal to it is accepted.
  const GLint maxSize = currentInteger(GL_MAX_TEXTURE_SIZE);
  if (width > maxSize || height > maxSize) {
    error = "input texture: " + std::to_string(width) + " x " + std::to_string(height) +
            " exceeds GL_MAX_TEXTURE_SIZE " + std::to_string(maxSize);
    return false;
  }
  return true;
}

} // namespace

std::unique_ptr<InputTexture> InputTexture::create(const Image& image, TextureFormat format,
                                                   std::string& error, int hardwareWidth,
                                                   int hardwareHeight) {
  if (!sizeMatches(image)) {
    error = "input texture: the picture is empty or its size does not match its pixels";
    return nullptr;
  }
  // Zero means the picture's own size, decided for each side separately: a 100 x 50 picture with
  // hardware size 128 x 0 gets a 128 x 50 texture.
  hardwareWidth = hardwareWidth == 0 ? image.width : hardwareWidth;
  hardwareHeight = hardwareHeight == 0 ? image.height : hardwareHeight;
  if (hardwareWidth < image.width || hardwareHeight < image.height) {
    error = "input texture: the hardware size is smaller than the picture";
    return nullptr;
  }
  if (!fitsTheDriver(hardwareWidth, hardwareHeight, error)) {
    return nullptr;
  }
  std::unique_ptr<InputTexture> texture(new InputTexture());
  texture->format_ = format;
  TextureBindingKeeper keeper;
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  // Fill the whole texture with the leak colour, then put the picture in its
  // lower-left corner.
  const std::size_t texels = static_cast<std::size_t>(hardwareWidth) * hardwareHeight;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The fill is four floats, 16 bytes, per texel whichever format is asked for; GL converts it
  // when the texture stores bytes.
  std::vector<float> fill(texels * 4);
  for (std::size_t i = 0; i < texels; ++i) {
    std::copy(LEAK_COLOR, LEAK_COLOR + 4, fill.begin() + static_cast<std::ptrdiff_t>(i * 4));
  }
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat(format), hardwareWidth, hardwareHeight, 0, GL_RGBA,
               GL_FLOAT, fill.data());
  setInputSampling();
  uploadPicture(image, format);
  // The record carries both sizes so that a plugin can work out the picture's share of the
  // texture: a width of 100 in 128 gives a largest horizontal coordinate of 0.78125.
  texture->record_.Width = static_cast<FFUInt32>(image.width);
  texture->record_.Height = static_cast<FFUInt32>(image.height);
  texture->record_.HardwareWidth = static_cast<FFUInt32>(hardwareWidth);
  texture->record_.HardwareHeight = static_cast<FFUInt32>(hardwareHeight);
  texture->record_.Handle = name;
  return texture;
}

std::unique_ptr<InputTexture> InputTexture::create(const Rgba8Image& image, std::string& error) {
  if (!sizeMatches(image)) {
    error = "input texture: the picture is empty or its size does not match its pixels";
    return nullptr;
  }
  if (!fitsTheDriver(image.width, image.height, error)) {
    return nullptr;
  }
  std::unique_ptr<InputTexture> texture(new InputTexture());
  texture->format_ = TextureFormat::Rgba8;
  TextureBindingKeeper keeper;
  GLuint name = 0;
  glGenTextures(1, &name);
  texture->record_.Handle = name;
  glBindTexture(GL_TEXTURE_2D, name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The picture fills the texture: no copy of it in another layout is made,
  // which for a picture of the largest size is a gigabyte saved.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               image.rgba.data());
  setInputSampling();
  // With equal picture and hardware sizes the share is 1 on both sides, and no leak colour
  // surrounds the picture.
  texture->record_.Width = texture->record_.HardwareWidth = static_cast<FFUInt32>(image.width);
  texture->record_.Height = texture->record_.HardwareHeight = static_cast<FFUInt32>(image.height);
  return texture;
}

bool InputTexture::upload(const Rgba8Image& image, std::string& error) {
  // The existing storage is rewritten in place, so the handle stays the same and the size cannot
  // change. Only the picture's rectangle is written; texels beyond it keep what they held.
  if (!sizeMatches(image) || image.width != width() || image.height != height()) {
    error = "input texture: a new picture must have the size of the first";
    return false;
  }
  TextureBindingKeeper keeper;
  glBindTexture(GL_TEXTURE_2D, record_.Handle);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (format_ == TextureFormat::Rgba8) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE,
                    image.rgba.data());
    return true;
  }
  // A float texture gets the bytes scaled to 0..1, so 255 becomes 1.0 and 128 about 0.502. The
  // widened copy then takes the float branch of uploadPicture.
  Image wide(image.width, image.height);
  std::transform(image.rgba.begin(), image.rgba.end(), wide.rgba.begin(),
                 [](std::uint8_t c) { return static_cast<float>(c) / 255.0f; });
  uploadPicture(wide, format_);
  return true;
}

bool InputTexture::upload(const Image& image, std::string& error) {
  if (!sizeMatches(image) || image.width != width() || image.height != height()) {
    error = "input texture: a new picture must have the size of the first";
    return false;
  }
  TextureBindingKeeper keeper;
  glBindTexture(GL_TEXTURE_2D, record_.Handle);
  uploadPicture(image, format_);
  return true;
}

InputTexture::~InputTexture() {
  // Deleting in whichever context happens to be current could destroy an unrelated texture that
  // has the same number there.
  binding_.inOwnContext([this] {
    GLuint name = record_.Handle;
    if (name) {
      glDeleteTextures(1, &name);
    }
  });
}

// ---- OutputFramebuffer -----------------------------------------------------

std::unique_ptr<OutputFramebuffer>
OutputFramebuffer::create(int width, int height, TextureFormat format, std::string& error) {
  const GLint maxSize = currentInteger(GL_MAX_TEXTURE_SIZE);
  if (width <= 0 || height <= 0 || width > maxSize || height > maxSize) {
    error = "output framebuffer: size " + std::to_string(width) + " x " + std::to_string(height) +
            " is outside 1.." + std::to_string(maxSize);
    return nullptr;
  }
  std::unique_ptr<OutputFramebuffer> output(new OutputFramebuffer());
  output->width_ = width;
  output->height_ = height;
  {
    TextureBindingKeeper keeper;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // Stored at once so that the early return below, on a failed allocation, still lets the
    // destructor delete the texture.
    output->texture_ = texture;
    glBindTexture(GL_TEXTURE_2D, texture);
    // Zero texels instead of a clear: a clear would obey whatever scissor and
    // colour mask the host state holds. Zeros of the texture's own format,
    // from calloc, whose fresh pages cost no memory until written.
    const std::size_t texels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const bool bytes = format == TextureFormat::Rgba8;
    // Calloc checks the product for overflow, and all-zero bytes read as 0.0 in the float case. A
    // 1920 x 1080 target takes 8294400 bytes in Rgba8 and 33177600 in float.
    std::unique_ptr<void, decltype(&std::free)> zeros(
        std::calloc(texels, bytes ? 4 : 4 * sizeof(float)), &std::free);
    if (!zeros) {
      error = "output framebuffer: out of memory for " + std::to_string(width) + " x " +
              std::to_string(height);
      return nullptr;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The pixel type must follow the same choice as the allocation: reading floats from the
    // byte-sized buffer would run to four times its length.
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat(format), width, height, 0, GL_RGBA,
                 bytes ? GL_UNSIGNED_BYTE : GL_FLOAT, zeros.get());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  }
  // Draw and read bindings are saved separately because binding GL_FRAMEBUFFER replaces both, and
  // a host may have them set to different objects.
  const GLint drawFramebuffer = currentInteger(GL_DRAW_FRAMEBUFFER_BINDING);
  const GLint readFramebuffer = currentInteger(GL_READ_FRAMEBUFFER_BINDING);
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  output->framebuffer_ = framebuffer;
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output->texture_, 0);
  // The check looks at the bound framebuffer, so its answer is taken before the old bindings
  // return and judged only afterwards; the failure path therefore leaves them restored as well.
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    error = "output framebuffer: incomplete (status " + std::to_string(status) + ")";
    return nullptr; // the destructor deletes both names
  }
  return output;
}

OutputFramebuffer::~OutputFramebuffer() {
  binding_.inOwnContext([this] {
    GLuint framebuffer = framebuffer_;
    GLuint texture = texture_;
    // The framebuffer goes first, which drops its hold on the attached texture, so deleting the
    // texture can then free the storage.
    if (framebuffer) {
      glDeleteFramebuffers(1, &framebuffer);
    }
    if (texture) {
      glDeleteTextures(1, &texture);
    }
  });
}

Image OutputFramebuffer::read() const {
  return readPixels(framebuffer_, 0, 0, width_, height_);
}

void OutputFramebuffer::readRgba8(Rgba8Image& image) const {
  // A buffer of the right size is reused, so reading frame after frame into the same image
  // allocates only once.
  if (image.width != width_ || image.height != height_ ||
      image.rgba.size() != static_cast<std::size_t>(width_) * height_ * 4) {
    image = Rgba8Image(width_, height_);
  }
  readPixelsRgba8(framebuffer_, 0, 0, width_, height_, image.rgba.data());
}

// ---- readback --------------------------------------------------------------

Image readPixels(FFGLuint framebuffer, int x, int y, int width, int height) {
  Image image(width, height);
  if (width <= 0 || height <= 0) {
    return image;
  }
  const GLint readFramebuffer = currentInteger(GL_READ_FRAMEBUFFER_BINDING);
  const GLint alignment = currentInteger(GL_PACK_ALIGNMENT);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  // A row of float RGBA is a multiple of 16 bytes, so this alignment adds no padding and the rows
  // fill the image exactly.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(x, y, width, height, GL_RGBA, GL_FLOAT, image.rgba.data());
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
  return image;
}

// The caller owns `rgba` and must provide at least width x height x 4 bytes, 8192 for a 64 x 32
// area; the size cannot be checked here. An empty area leaves the buffer untouched.
void readPixelsRgba8(FFGLuint framebuffer, int x, int y, int width, int height,
                     std::uint8_t* rgba) {
  if (width <= 0 || height <= 0) {
    return;
  }
  const GLint readFramebuffer = currentInteger(GL_READ_FRAMEBUFFER_BINDING);
  const GLint alignment = currentInteger(GL_PACK_ALIGNMENT);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
}

} // namespace host
