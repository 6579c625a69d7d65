// Whether ffmpeg can write the output, asked before the first frame: it takes
// ffmpeg most of a second (one black frame encoded to a scratch file), so it
// runs on a thread of its own while OpenGL starts and the plugin compiles,
// and its answer is awaited before anything is said or rendered.
#pragma once

#include "morvanta-render/media/MediaTypes.h"

#include <future>
#include <string>

namespace render {

class FormatCheck {
public:
  // Starts asking about `output` written as `settings` say. The sound goes
  // in too, a frame's worth of it, so that a sound the container cannot
  // hold fails here, not once every frame is rendered.
  void start(const std::string& output, EncoderSettings settings);
  // Waits for the answer: true when nothing was asked or ffmpeg can write
  // it; otherwise false with one line in `error`.
  bool answer(std::string& error);

private:
  struct Answer {
    bool ok = false;
    std::string error;
  };
  // A check still running when this is destroyed is waited for.
  std::future<Answer> answer_;
};

} // namespace render
