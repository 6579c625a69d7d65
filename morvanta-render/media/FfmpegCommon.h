// What the ffmpeg modules share: how a file name reaches ffmpeg, how ffmpeg's
// messages are made to read as ours, and how wide a pipe to ask for.
#pragma once

#include <string>
#include <vector>

namespace render {

// A file name as ffmpeg takes it: "file:" before it, so that no name is
// taken for a protocol ("ab:cd.mp4") or an option.
std::string ffmpegFileName(const std::string& path);

// The lines of a text ffmpeg or ffprobe printed, without their ends ("\n",
// or "\r\n" on Windows); a last line without an end counts too.
std::vector<std::string> linesOf(const std::string& text);

std::string replaceAll(std::string text, const std::string& from, const std::string& to);

// ffmpeg starts many messages with the file's name (as it was given, with
// "file:"), which ours already give.
std::string withoutPathPrefix(const std::string& message, const std::string& path);

// A pipe as large as the system lets a user make it (1 MiB by default, not
// 64 KiB): a frame of several megabytes then crosses in a few writes instead
// of a hundred, each a switch between this process and ffmpeg.
void widenPipe(int fd);

} // namespace render
