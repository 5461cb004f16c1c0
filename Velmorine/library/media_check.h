#pragma once

// Audio and video of a peer's file checked on a worker queue before the preview loads it: its
// streams are opened with demuxers and parsers only, nothing decoded, and each video stream's
// frame size, as its container or parser declares it, must fit the bounds. So a few kilobytes
// declaring 30,000 x 30,000 pictures never reach a decoder (one such frame is over a gigabyte).
// Pictures that claim more than their stream declared are stopped by the player itself, at
// their first frame (media_preview.h).

#include <QSize>
#include <chrono>
#include <cstdint>
#include <filesystem>

namespace velmorine::library {

// About an 8K frame; a side is bounded too, so a strip a million pixels long does not pass.
inline constexpr std::int64_t kVideoPixelLimit = 7680LL * 4320LL;
inline constexpr int kVideoSideLimit = 8192;
// A file that has not shown its streams by then cannot be previewed.
inline constexpr std::chrono::milliseconds kMediaCheckTime{10'000};

// Whether frames of this size may be held; an empty size (not yet known) fits.
bool videoFrameFits(QSize size);

enum class MediaCheck {
  fits,        // every stream opened and declares frames within the bounds
  tooLarge,    // a video stream declares frames beyond the bounds
  unreadable,  // not media this machine can play, broken, or still loading at the deadline
};

// Blocks its caller for up to `limit`; run it on a worker queue.
MediaCheck checkMedia(const std::filesystem::path& file,
                      std::chrono::milliseconds limit = kMediaCheckTime);

}  // namespace velmorine::library
