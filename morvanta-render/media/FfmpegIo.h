// Video in and out through ffmpeg processes: ffprobe for an input's facts
// (FfmpegProbe.h), an ffmpeg decoding to raw RGBA on a pipe (FfmpegDecode.h),
// an ffmpeg encoding raw RGBA from a pipe (FfmpegEncode.h).
#pragma once

#include "morvanta-render/media/FfmpegCommon.h"
#include "morvanta-render/media/FfmpegDecode.h"
#include "morvanta-render/media/FfmpegEncode.h"
#include "morvanta-render/media/FfmpegProbe.h"
