// An OUTPUT pattern (out_%04d.png): one still per frame, PNG written by the
// tool itself, TIFF, EXR and the other stills by ffmpeg, alpha kept.
//
// Nothing is half written: each picture goes to a hidden temporary name
// beside its own (.out_0001.partial-<id>.png, see temporaryPattern) and all
// are moved into place only at finish(); a run that fails or is interrupted
// before that leaves no temporary and no new picture behind, and the folder
// as it was.
//
// A new take replaces only the earlier take: each take records the pictures
// it wrote in a small hidden file beside them (.out_%04d.png.take), and the
// next take of the pattern removes those of them outside its own range, so
// that the folder holds one sequence, not the new frames followed by a
// longer old take's tail (which a VJ host or an editor loading the sequence
// would play on). Any other file, the pattern's names included (a picture
// numbered 0, 100 or 12345 that no take wrote, or one of a take without a
// record), is never touched.
#pragma once

#include "morvanta-render/ImageSequence.h"
#include "morvanta-render/OutputWriter.h"

#include <memory>
#include <string>
#include <vector>

namespace render {

// The hidden file beside `pattern`'s pictures that records the take there.
std::string takeRecordPath(const SequencePattern& pattern);

// The pictures of the earlier take that the record beside `pattern` names
// and that are there now, in order; none without a record (or with one of
// another pattern, or one that cannot be read).
std::vector<long long> earlierTakePictures(const SequencePattern& pattern);

// The checks before the first frame of a take of at most `count` pictures
// from `first`, as for a one-file OUTPUT: the folder takes new files, none
// of the names the take writes or removes is a folder or a read-only
// picture (a take kept from being replaced), and each picture's temporary
// name can be made; false with one line otherwise.
bool checkSequenceOutput(const SequencePattern& pattern, long long first, long long count,
                         std::string& error);

// Writes frame k (from 0) to `pattern`'s picture firstIndex + k; `settings`
// as for a still (size, straight or premultiplied as `straightAlpha` says);
// `id` keeps this run's temporary names apart from another's.
std::unique_ptr<OutputWriter> makeSequenceWriter(const SequencePattern& pattern,
                                                 long long firstIndex,
                                                 const EncoderSettings& settings,
                                                 bool straightAlpha, long id);

} // namespace render
