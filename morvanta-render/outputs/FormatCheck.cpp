/*
 * Runs the trial encode on another thread and brings verdict and message back together through a
 * future.
 */
#include "morvanta-render/outputs/FormatCheck.h"

#include "morvanta-render/media/FfmpegEncode.h"

namespace render {

void FormatCheck::start(const std::string& output, EncoderSettings settings) {
  if (settings.audio.on) {
    settings.audio.seconds = 1.0 / settings.fps.value();
  }
  answer_ = std::async(std::launch::async, [output, settings] {
    Answer answer;
    answer.ok = checkFfmpegCanWrite(output, settings, answer.error);
    return answer;
  });
}

bool FormatCheck::answer(std::string& error) {
  if (!answer_.valid()) {
    return true;
  }
  // get() empties the future, so only the first call after start can report a failure.
  const Answer answer = answer_.get();
  if (!answer.ok) {
    error = answer.error;
  }
  return answer.ok;
}

} // namespace render
