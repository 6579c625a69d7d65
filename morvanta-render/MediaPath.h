// What a file name says about the file: a still the tool reads and writes
// itself (PNG), a still that goes through ffmpeg (JPEG), or a video in any
// format ffmpeg knows by the extension. And where unfinished output lives.
#pragma once

#include "morvanta-render/MediaTypes.h"

#include <cstddef>
#include <string>

namespace render {

// By extension, case ignored: .png; .jpg or .jpeg; .tif, .tiff, .bmp and
// .webp (stills ffmpeg writes); anything else is a video.
// An OUTPUT's kind; an INPUT's is decided by what the file holds.
MediaKind mediaKindOf(const std::string& path);
bool isStill(MediaKind kind);

// The extension with its dot, lower case; empty when the file name has none.
std::string extensionOf(const std::string& path);

// The longest file name (in bytes, without its folder) the file systems the
// tool runs on take.
inline constexpr std::size_t NAME_MAX_BYTES = 255;
// The digits a temporary name keeps room for in its process id: any id a
// 32-bit process id (Windows' DWORD, Linux's pid_t) can reach has at most 10.
inline constexpr std::size_t TEMPORARY_ID_DIGITS = 10;

// A hidden file beside `target` that ends in the same extension (so ffmpeg
// picks the same format for it), e.g. out/demo.mp4 -> out/.demo.partial-42.mp4.
// Output is written there and renamed onto the target only when complete.
// A name that would not fit in NAME_MAX_BYTES has its stem cut at the end.
std::string temporaryPathBeside(const std::string& target, const std::string& tag, long id);

// The id of the process whose temporary file for `target` the file named
// `fileName` (a name, without its folder) is, by the pattern above with the
// tags "partial" and "check"; 0 when the name is not one of them.
long temporaryFileOwner(const std::string& fileName, const std::string& target);

} // namespace render
