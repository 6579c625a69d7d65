// The plugin's GLSL texts, generated from shaders/morvanta.fs.
#pragma once

namespace morvanta {
extern const char* const MAIN_VERTEX_TEXT;
extern const char* const MAIN_FRAGMENT_TEXT;
extern const char* const TRAIL_VERTEX_TEXT;
extern const char* const TRAIL_FRAGMENT_TEXT;
} // namespace morvanta
