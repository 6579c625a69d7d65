// The FFGL 2.x binary interface: the types, codes and struct layouts that a
// host and a plugin exchange through plugMain. Everything here is shared by
// both sides of the boundary (the plugin's kit and our own headless host), so
// every size and offset is pinned: a layout change must fail the build, not a
// live show.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// Only 64-bit builds get past the FFMixed assertion below, and on 64-bit Windows the compiler
// accepts __stdcall and ignores it. It stays in the signatures so that both sides spell the same
// function type.
#define FFGL_CALL __stdcall
#define FFGL_EXPORT __declspec(dllexport)
#else
#define FFGL_CALL
// Default visibility keeps the symbol in the library's dynamic table even when the rest is built
// with -fvisibility=hidden; without it a host's dlsym would not find the entry point.
#define FFGL_EXPORT __attribute__((visibility("default")))
#endif

using FFUInt32 = std::uint32_t;
using FFResult = FFUInt32;
using FFInstanceID = void*;
using FFGLuint = std::uint32_t; // GLuint, without pulling a GL header in here

// The union carries no tag: which member is valid follows from the function code of the call, so
// sender and receiver must agree on it beforehand.
union FFMixed {
  FFUInt32 UIntValue;
  void* PointerValue;
};
// The pointer sets the size, so a 32-bit build, where the union would shrink to 4 bytes, stops
// here.
static_assert(sizeof(FFMixed) == 8 && alignof(FFMixed) == 8, "FFMixed is 8 bytes, 8-aligned");

// A float crosses plugMain as its bits in the low 32 bits of the union, in
// both directions.
constexpr FFUInt32 bitsFromFloat(float value) {
  // This copies the bit pattern and converts nothing: 1.0f becomes 0x3F800000, not 1. A numeric
  // cast would drop the fraction of a value such as 0.5f.
  return std::bit_cast<FFUInt32>(value);
}
// The exact inverse of bitsFromFloat, with no range check. FF_FAIL's bits read back as a NaN, so
// test for failure on the integer before converting.
constexpr float floatFromBits(FFUInt32 bits) {
  return std::bit_cast<float>(bits);
}

// The union carrying a number: the upper half stays zero, since a host may
// read the whole union and the other side may read the pointer half.
inline FFMixed mixedFromUInt(FFUInt32 value) {
  FFMixed mixed{};
  // The pointer goes first because it covers all 8 bytes; written after the number, it would wipe
  // it. With this order FF_FAIL reads through the pointer half as 0x00000000FFFFFFFF, the same
  // value as FF_FAIL_INSTANCE.
  mixed.PointerValue = nullptr;
  mixed.UIntValue = value;
  return mixed;
}
// For 0.5f the low half holds 0x3F000000 and the upper half is zero.
inline FFMixed mixedFromFloat(float value) {
  return mixedFromUInt(bitsFromFloat(value));
}
// The const is cast away only because the union has a single, non-const pointer member. Nothing is
// copied, so the pointee must outlive the receiver's use of it.
inline FFMixed mixedFromPointer(const void* pointer) {
  FFMixed mixed{};
  mixed.PointerValue = const_cast<void*>(pointer);
  return mixed;
}

// Result values.
inline constexpr FFResult FF_SUCCESS = 0;
// Failure is all ones and success is zero, so a result can't be tested as a boolean: compare it
// with these constants. Zero also means FF_FALSE and FF_UNSUPPORTED, depending on what was asked.
inline constexpr FFResult FF_FAIL = 0xFFFFFFFFu;
inline constexpr FFResult FF_TRUE = 1;
inline constexpr FFResult FF_FALSE = 0;
inline constexpr FFResult FF_SUPPORTED = 1;
inline constexpr FFResult FF_UNSUPPORTED = 0;

// Plugin types.
inline constexpr FFUInt32 FF_EFFECT = 0;
inline constexpr FFUInt32 FF_SOURCE = 1;
inline constexpr FFUInt32 FF_MIXER = 2;

// Parameter types.
inline constexpr FFUInt32 FF_TYPE_BOOLEAN = 0;
inline constexpr FFUInt32 FF_TYPE_EVENT = 1;
inline constexpr FFUInt32 FF_TYPE_RED = 2;
inline constexpr FFUInt32 FF_TYPE_GREEN = 3;
inline constexpr FFUInt32 FF_TYPE_BLUE = 4;
inline constexpr FFUInt32 FF_TYPE_XPOS = 5;
inline constexpr FFUInt32 FF_TYPE_YPOS = 6;
// The type codes have gaps, here from 6 to 10 and later up to 100 and 200, so they can't index a
// dense table.
inline constexpr FFUInt32 FF_TYPE_STANDARD = 10;
inline constexpr FFUInt32 FF_TYPE_OPTION = 11;
inline constexpr FFUInt32 FF_TYPE_BUFFER = 12;
inline constexpr FFUInt32 FF_TYPE_INTEGER = 13;
inline constexpr FFUInt32 FF_TYPE_FILE = 14;
inline constexpr FFUInt32 FF_TYPE_TEXT = 100;
inline constexpr FFUInt32 FF_TYPE_HUE = 200;
inline constexpr FFUInt32 FF_TYPE_SATURATION = 201;
inline constexpr FFUInt32 FF_TYPE_BRIGHTNESS = 202;
inline constexpr FFUInt32 FF_TYPE_ALPHA = 203;

// Capabilities asked with FF_GET_PLUGIN_CAPS.
inline constexpr FFUInt32 FF_CAP_SET_TIME = 5;
inline constexpr FFUInt32 FF_CAP_MINIMUM_INPUT_FRAMES = 10;
inline constexpr FFUInt32 FF_CAP_MAXIMUM_INPUT_FRAMES = 11;
inline constexpr FFUInt32 FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION = 16;

// Function codes.
inline constexpr FFUInt32 FF_GET_INFO = 0;
inline constexpr FFUInt32 FF_INITIALISE = 1; // FFGL 1.x, refused
inline constexpr FFUInt32 FF_DEINITIALISE = 2;
inline constexpr FFUInt32 FF_PROCESS_FRAME = 3; // FFGL 1.x, refused
inline constexpr FFUInt32 FF_GET_NUM_PARAMETERS = 4;
inline constexpr FFUInt32 FF_GET_PARAMETER_NAME = 5;
inline constexpr FFUInt32 FF_GET_PARAMETER_DEFAULT = 6;
inline constexpr FFUInt32 FF_GET_PARAMETER_DISPLAY = 7;
inline constexpr FFUInt32 FF_SET_PARAMETER = 8;
inline constexpr FFUInt32 FF_GET_PARAMETER = 9;
inline constexpr FFUInt32 FF_GET_PLUGIN_CAPS = 10;
inline constexpr FFUInt32 FF_INSTANTIATE = 11;   // FFGL 1.x, refused
inline constexpr FFUInt32 FF_DEINSTANTIATE = 12; // FFGL 1.x, refused
inline constexpr FFUInt32 FF_GET_EXTENDED_INFO = 13;
inline constexpr FFUInt32 FF_PROCESS_FRAME_COPY = 14; // FFGL 1.x, refused
inline constexpr FFUInt32 FF_GET_PARAMETER_TYPE = 15;
inline constexpr FFUInt32 FF_GET_INPUT_STATUS = 16;
inline constexpr FFUInt32 FF_PROCESS_OPENGL = 17;
inline constexpr FFUInt32 FF_INSTANTIATE_GL = 18;
inline constexpr FFUInt32 FF_DEINSTANTIATE_GL = 19;
inline constexpr FFUInt32 FF_RESIZE = 23;
inline constexpr FFUInt32 FF_INITIALISE_V2 = 34;
inline constexpr FFUInt32 FF_GET_RANGE = 41;
inline constexpr FFUInt32 FF_GET_PARAMETER_GROUP = 50;

// A failed instantiate answers this pointer value.
inline constexpr std::uintptr_t FF_FAIL_INSTANCE = 0x00000000FFFFFFFFull;

// The two character arrays have no length field, and an ID of four characters leaves no room for a
// terminator, so reads must be bounded by the array sizes.
struct PluginInfoStruct {
  FFUInt32 APIMajorVersion;
  FFUInt32 APIMinorVersion;
  char PluginUniqueID[4];
  char PluginName[16];
  FFUInt32 PluginType;
};
// Size and offsets are both checked because each misses something: swapping two fields of equal
// size keeps the size, and appending a field keeps the offsets.
static_assert(sizeof(PluginInfoStruct) == 32);
static_assert(offsetof(PluginInfoStruct, APIMajorVersion) == 0);
static_assert(offsetof(PluginInfoStruct, APIMinorVersion) == 4);
static_assert(offsetof(PluginInfoStruct, PluginUniqueID) == 8);
static_assert(offsetof(PluginInfoStruct, PluginName) == 12);
static_assert(offsetof(PluginInfoStruct, PluginType) == 28);

// The strings are passed by address, so they must stay alive while the other side may read them.
// Four bytes of padding after the data size bring the last pointer to offset 32.
struct PluginExtendedInfoStruct {
  FFUInt32 PluginMajorVersion;
  FFUInt32 PluginMinorVersion;
  const char* Description;
  const char* About;
  FFUInt32 FreeFrameExtendedDataSize;
  void* FreeFrameExtendedDataBlock;
};
static_assert(sizeof(PluginExtendedInfoStruct) == 40);
static_assert(offsetof(PluginExtendedInfoStruct, PluginMajorVersion) == 0);
static_assert(offsetof(PluginExtendedInfoStruct, PluginMinorVersion) == 4);
static_assert(offsetof(PluginExtendedInfoStruct, Description) == 8);
static_assert(offsetof(PluginExtendedInfoStruct, About) == 16);
static_assert(offsetof(PluginExtendedInfoStruct, FreeFrameExtendedDataSize) == 24);
static_assert(offsetof(PluginExtendedInfoStruct, FreeFrameExtendedDataBlock) == 32);

// The union's alignment puts 4 bytes of padding after the number, hence offset 8 for the value.
struct SetParameterStruct {
  FFUInt32 ParameterNumber;
  FFMixed NewParameterValue;
};
static_assert(sizeof(SetParameterStruct) == 16);
static_assert(offsetof(SetParameterStruct, ParameterNumber) == 0);
static_assert(offsetof(SetParameterStruct, NewParameterValue) == 8);

// These are plain floats, unlike a float that travels in an FFMixed as bits.
struct RangeStruct {
  float min;
  float max;
};
static_assert(sizeof(RangeStruct) == 8);
static_assert(offsetof(RangeStruct, min) == 0);
static_assert(offsetof(RangeStruct, max) == 4);

// Every field is 4-byte aligned, so the range follows at offset 4 without padding: 4 + 8 = 12.
struct GetRangeStruct {
  FFUInt32 parameterNumber;
  RangeStruct range;
};
static_assert(sizeof(GetRangeStruct) == 12);
static_assert(offsetof(GetRangeStruct, parameterNumber) == 0);
static_assert(offsetof(GetRangeStruct, range) == 4);

// The buffer belongs to whoever fills in this struct; the writer must stay within maxToWrite. Tail
// padding rounds 12 bytes up to 16.
struct StringBufferStruct {
  char* address;
  FFUInt32 maxToWrite;
};
static_assert(sizeof(StringBufferStruct) == 16);
static_assert(offsetof(StringBufferStruct, address) == 0);
static_assert(offsetof(StringBufferStruct, maxToWrite) == 8);

// The nested pointer forces 8-byte alignment, so the buffer starts at 8 and the total is 8 + 16 =
// 24.
struct GetStringStruct {
  FFUInt32 parameterNumber;
  StringBufferStruct stringBuffer;
};
static_assert(sizeof(GetStringStruct) == 24);
static_assert(offsetof(GetStringStruct, parameterNumber) == 0);
static_assert(offsetof(GetStringStruct, stringBuffer) == 8);

struct FFGLViewportStruct {
  FFGLuint x;
  FFGLuint y;
  FFGLuint width;
  FFGLuint height;
};
static_assert(sizeof(FFGLViewportStruct) == 16);
static_assert(offsetof(FFGLViewportStruct, x) == 0);
static_assert(offsetof(FFGLViewportStruct, y) == 4);
static_assert(offsetof(FFGLViewportStruct, width) == 8);
static_assert(offsetof(FFGLViewportStruct, height) == 12);

// The hardware size is that of the allocated texture, which may exceed the picture in it. Sampling
// must then stop at Width / HardwareWidth: 1920 in 2048 gives 0.9375, not 1.
struct FFGLTextureStruct {
  FFUInt32 Width;
  FFUInt32 Height;
  FFUInt32 HardwareWidth;
  FFUInt32 HardwareHeight;
  FFGLuint Handle;
};
static_assert(sizeof(FFGLTextureStruct) == 20);
static_assert(offsetof(FFGLTextureStruct, Width) == 0);
static_assert(offsetof(FFGLTextureStruct, Height) == 4);
static_assert(offsetof(FFGLTextureStruct, HardwareWidth) == 8);
static_assert(offsetof(FFGLTextureStruct, HardwareHeight) == 12);
static_assert(offsetof(FFGLTextureStruct, Handle) == 16);

struct ProcessOpenGLStruct {
  FFUInt32 numInputTextures;
  // An array of numInputTextures pointers to structs, not an array of structs, so each entry takes
  // a second dereference.
  FFGLTextureStruct** inputTextures;
  // The framebuffer the host draws into; a plugin that binds one of its own must bind this one
  // again for its final output.
  FFGLuint HostFBO;
};
static_assert(sizeof(ProcessOpenGLStruct) == 24);
static_assert(offsetof(ProcessOpenGLStruct, numInputTextures) == 0);
static_assert(offsetof(ProcessOpenGLStruct, inputTextures) == 8);
static_assert(offsetof(ProcessOpenGLStruct, HostFBO) == 16);

// The two exports, as a host resolves them.
using FFLogFunction = void(FFGL_CALL*)(const char* line);
using PlugMainFunction = FFMixed(FFGL_CALL*)(FFUInt32 functionCode, FFMixed inputValue,
                                             FFInstanceID instanceID);
using SetLogCallbackFunction = void(FFGL_CALL*)(FFLogFunction log);
