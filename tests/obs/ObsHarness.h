// Real libobs in a test process, as OBS Studio runs it on Linux: started on the
// X display (Xvfb), its OpenGL renderer on Mesa, the filter module opened and
// initialised from a folder the way OBS loads a plugin; a test source that
// shows a picture; one frame of a source rendered and read back.
#pragma once

#include "host/Image.h"

#include <obs.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvanta::obstest {

// Starts libobs with a base canvas of 1920 x 1080 at `fps` frames a second
// (libobs's own video thread renders that canvas, empty here, at that rate)
// and loads the module at modulePath with its data folder (each once per
// process). Answers "" or what failed.
std::string startObs(const std::string& modulePath, const std::string& dataPath,
                     std::uint32_t fps = 30);
void stopObs();

// Lines that libobs logged at warning level or worse since the last call.
std::string takeLoggedProblems();
// Every line libobs logged since the last call.
std::string takeLog();

// A source of kind "morvanta_test_picture" showing `picture` (rows bottom
// first, as host::Image keeps them); show another picture, of any size, with
// setPicture.
obs_source_t* createPictureSource(const char* name, const host::Rgba8Image& picture);
void setPicture(obs_source_t* source, const host::Rgba8Image& picture);

// A clip played by the clock: a source of kind "morvanta_test_clip" that
// shows, on each of its frames (`fps` a second from when it was made or
// restarted), a plain background with a face picture pasted where its
// script says for that frame's time.
struct Paste {
  double x = 0;      // the pasted picture's centre, picture widths from the left
  double y = 0;      // ... picture heights from the bottom
  double height = 0; // its height, in picture heights (its width keeps its shape)
};
using ClipScript = std::function<std::vector<Paste>(double seconds)>;
obs_source_t* createClipSource(const char* name, int width, int height, double fps,
                               const host::Rgba8Image& face, ClipScript script);
void restartClip(obs_source_t* source);
// The clip's frame the source drew last: its number, time and pastes.
struct ClipFrame {
  long long index = -1;
  double time = 0;
  std::vector<Paste> pastes;
};
ClipFrame lastClipFrame(obs_source_t* source);

// The part of the portrait at `path` (tests/data/astronaut-256.png) around
// its face, hair to collar, square: what the clips paste.
host::Rgba8Image portraitFace(const std::string& path);

// A filter of kind morvanta_filter with settings from JSON, added to
// `source`; removeFilter takes it off and releases it.
obs_source_t* addFilter(obs_source_t* source, const std::string& json);
void removeFilter(obs_source_t* source, obs_source_t* filter);

// One frame of `source` at width x height, read back (rows bottom first).
// Straight: the source's RGBA written as it draws it (no blending), what a
// filter hands on. Composed: drawn with OBS's own blend state for a scene's
// output (gs_reset_blend_state) over transparent black.
enum class Draw { Straight, Composed };
host::Rgba8Image renderFrame(obs_source_t* source, std::uint32_t width, std::uint32_t height,
                             Draw draw);

// A picture of one colour.
host::Rgba8Image solidPicture(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                              std::uint8_t a);
// `picture` scaled to width x height (bilinear), as a camera of that size
// would show it.
host::Rgba8Image scaledPicture(const host::Rgba8Image& picture, int width, int height);

} // namespace morvanta::obstest
