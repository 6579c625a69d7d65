// Video in and out through ffmpeg processes: ffprobe for an input's facts
// (FfmpegProbe.h), an ffmpeg decoding to raw RGBA on a pipe (FfmpegDecode.h),
// an ffmpeg encoding raw RGBA from a pipe (FfmpegEncode.h).
#pragma once

#include "morvanta-render/FfmpegCommon.h"
#include "morvanta-render/FfmpegDecode.h"
#include "morvanta-render/FfmpegEncode.h"
#include "morvanta-render/FfmpegProbe.h"
