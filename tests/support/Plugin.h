// A plugin binary loaded by path and spoken to through plugMain alone, with
// the argument and answer forms the tests use written once.
#pragma once

#include "ffgl/FFGL.h"
#include "host/PluginLibrary.h"

#include <GL/glew.h>

#include <cstdint>
#include <memory>
#include <string>

namespace support {

class Plugin {
public:
  // Loads the binary and initialises it (0, then 34); null with a test
  // failure when either does not work.
  static std::unique_ptr<Plugin> load(const char* path);
  ~Plugin(); // deinitialises (2)
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const host::PluginLibrary& library() const { return *library_; }

  FFMixed call(FFUInt32 code, FFUInt32 value, FFInstanceID id = nullptr) const;
  FFMixed call(FFUInt32 code, const void* pointer, FFInstanceID id = nullptr) const;

  FFInstanceID instantiate(const FFGLViewportStruct& viewport) const; // null on failure
  FFResult deinstantiate(FFInstanceID id) const;
  FFResult set(FFInstanceID id, FFUInt32 index, float value) const;
  FFResult setBits(FFInstanceID id, FFUInt32 index, std::uint32_t bits) const;
  std::uint32_t getBits(FFInstanceID id, FFUInt32 index) const;
  // The display text of code 7; "<no text>" when the answer is no text.
  std::string display(FFInstanceID id, FFUInt32 index) const;
  FFResult resize(FFInstanceID id, const FFGLViewportStruct& viewport) const;
  // 17 with one input texture record, the given host framebuffer.
  FFResult process(FFInstanceID id, const FFGLTextureStruct& input, GLuint hostFramebuffer) const;

private:
  Plugin() = default;
  std::unique_ptr<host::PluginLibrary> library_;
};

} // namespace support
