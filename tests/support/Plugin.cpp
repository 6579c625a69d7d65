/*
 * Loads a plugin library, checks and initialises it, then turns each helper into a call through
 * its entry point. Plain values travel as bits in an FFMixed and records as pointers to structs
 * that live until the call returns. Results come back as status codes, raw bits, or null and
 * placeholder text for failures.
 */
#include "tests/support/Plugin.h"

#include "tests/support/Mixed.h"

#include <gtest/gtest.h>

namespace support {

std::unique_ptr<Plugin> Plugin::load(const char* path) {
  std::string error;
  auto library = host::PluginLibrary::load(path, error);
  if (!library) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  const auto* info =
      static_cast<const PluginInfoStruct*>(library->call(FF_GET_INFO, 0u).PointerValue);
  if (info == nullptr || info->APIMajorVersion != 2) {
    ADD_FAILURE() << path << ": no FFGL 2.x info block";
    return nullptr;
  }
  if (library->call(FF_INITIALISE_V2, 0u).UIntValue != FF_SUCCESS) {
    ADD_FAILURE() << path << ": initialise failed";
    return nullptr;
  }
  // Created only once initialise has succeeded, so the early returns above never send a
  // deinitialise. The constructor is private, which rules out make_unique.
  std::unique_ptr<Plugin> plugin(new Plugin());
  plugin->library_ = std::move(library);
  return plugin;
}

Plugin::~Plugin() {
  // The library is still loaded here, because members are destroyed after this body.
  if (library_) {
    library_->call(FF_DEINITIALISE, 0u);
  }
}

FFMixed Plugin::call(FFUInt32 code, FFUInt32 value, FFInstanceID id) const {
  return library_->call(code, mixedFromUInt(value), id);
}

FFMixed Plugin::call(FFUInt32 code, const void* pointer, FFInstanceID id) const {
  return library_->call(code, mixedFromPointer(pointer), id);
}

FFInstanceID Plugin::instantiate(const FFGLViewportStruct& viewport) const {
  return instanceOf(call(FF_INSTANTIATE_GL, &viewport));
}

FFResult Plugin::deinstantiate(FFInstanceID id) const {
  return call(FF_DEINSTANTIATE_GL, 0u, id).UIntValue;
}

FFResult Plugin::set(FFInstanceID id, FFUInt32 index, float value) const {
  const SetParameterStruct change = setParameter(index, value);
  return call(FF_SET_PARAMETER, &change, id).UIntValue;
}

// Sends the bits untouched, so a test can pass patterns such as NaN without a float conversion.
FFResult Plugin::setBits(FFInstanceID id, FFUInt32 index, std::uint32_t bits) const {
  const SetParameterStruct change = setParameterBits(index, bits);
  return call(FF_SET_PARAMETER, &change, id).UIntValue;
}

std::uint32_t Plugin::getBits(FFInstanceID id, FFUInt32 index) const {
  return call(FF_GET_PARAMETER, index, id).UIntValue;
}

std::string Plugin::display(FFInstanceID id, FFUInt32 index) const {
  const FFMixed answer = call(FF_GET_PARAMETER_DISPLAY, index, id);
  // Null and the failure word are not readable text, so both are caught before a string is built.
  // The result is a copy, independent of the plugin's buffer.
  return answer.PointerValue != nullptr && wordOf(answer) != FF_FAIL_INSTANCE
             ? std::string(static_cast<const char*>(answer.PointerValue))
             : std::string("<no text>");
}

FFResult Plugin::resize(FFInstanceID id, const FFGLViewportStruct& viewport) const {
  return call(FF_RESIZE, &viewport, id).UIntValue;
}

FFResult Plugin::process(FFInstanceID id, const FFGLTextureStruct& input,
                         GLuint hostFramebuffer) const {
  // The input array needs a pointer to a non-const record, so the caller's const one is copied;
  // anything the plugin writes to the record stays in the copy.
  FFGLTextureStruct record = input;
  FFGLTextureStruct* inputs[1] = {&record};
  ProcessOpenGLStruct process{};
  process.numInputTextures = 1;
  process.inputTextures = inputs;
  process.HostFBO = hostFramebuffer;
  return call(FF_PROCESS_OPENGL, &process, id).UIntValue;
}

} // namespace support
