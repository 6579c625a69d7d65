// An OUTPUT pattern (out_%04d.png): one still per frame, PNG written by the
// tool itself, TIFF, EXR and the other stills by ffmpeg, alpha kept.
//
// Nothing is half written: each picture goes to a hidden temporary name
// beside its own (.out_0001.partial-<id>.png) and all are moved into place
// only at finish(); a run that fails or is interrupted before that leaves
// no temporary and no new picture behind, and the folder as it was.
//
// An earlier render of the same pattern is replaced as a whole: after the
// new pictures are in place, the pattern's pictures outside the new range
// are removed, so the folder holds one sequence, not the new frames followed
// by a longer old take's tail (which a VJ host or an editor loading the
// sequence would play on). Files the pattern does not name (other patterns,
// other padding, anything else) are never touched.
#pragma once

#include "morvanta-render/ImageSequence.h"
#include "morvanta-render/OutputWriter.h"

#include <memory>
#include <string>

namespace render {

// Whether an OUTPUT `path` is a sequence: a pattern whose extension is a
// still's (.png, .jpg, .tif, .bmp, .webp) or .exr. A video's name is one file
// whatever it holds.
bool writesSequence(const std::string& path);

// The checks before the first frame, as for a one-file OUTPUT: the folder
// takes new files, and none of the pattern's names already there is a
// folder or a read-only picture (a take kept from being replaced); false
// with one line otherwise.
bool checkSequenceOutput(const SequencePattern& pattern, std::string& error);

// Writes frame k (from 0) to `pattern`'s picture firstIndex + k; `settings`
// as for a still (size, straight or premultiplied as `straightAlpha` says);
// `id` keeps this run's temporary names apart from another's.
std::unique_ptr<OutputWriter> makeSequenceWriter(const SequencePattern& pattern,
                                                 long long firstIndex,
                                                 const EncoderSettings& settings,
                                                 bool straightAlpha, long id);

} // namespace render
