// The plugin's GLSL texts, generated from shaders/morvanta.fs.
#pragma once

namespace morvanta {

// The main fragment text once per echo path, in the order of EchoMode (no
// echo, inline smear, trail): one text, each copy with its path's number
// defined, so that each program carries only its own path's code.
inline constexpr int MAIN_PROGRAM_COUNT = 3;

extern const char* const MAIN_VERTEX_TEXT;
extern const char* const MAIN_FRAGMENT_TEXTS[MAIN_PROGRAM_COUNT];
extern const char* const TRAIL_VERTEX_TEXT;
extern const char* const TRAIL_FRAGMENT_TEXT;
} // namespace morvanta
