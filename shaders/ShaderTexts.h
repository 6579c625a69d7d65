// The plugin's GLSL texts, generated from shaders/morvanta.fs.
#pragma once

namespace morvanta {

// The main programs, one per echo path in the order of EchoMode (no echo,
// inline smear, trail), so that each program carries only its own path's
// code. They share one fragment text, compiled as three strings: the #version
// line, which must come first, the path's define, and the rest of the text.
inline constexpr int MAIN_PROGRAM_COUNT = 3;

extern const char* const MAIN_VERTEX_TEXT;
extern const char* const MAIN_FRAGMENT_VERSION;
extern const char* const MAIN_FRAGMENT_PATH_DEFINES[MAIN_PROGRAM_COUNT];
extern const char* const MAIN_FRAGMENT_BODY;
extern const char* const TRAIL_VERTEX_TEXT;
extern const char* const TRAIL_FRAGMENT_TEXT;
} // namespace morvanta
