#pragma once

// Which of Qt Multimedia's backends plays the media previews: FFmpeg's. The GStreamer backend of
// the Qt this is built on can deadlock while a file loads: setting a new player's source waits on
// the parser's streaming thread while that thread, connecting the decoder's output, waits on a
// lock the window's thread holds, and the window freezes for good.

#include <QtGlobal>

namespace velmorine::library {

// Call before the application object is made, while no other thread reads the environment. A
// backend named in QT_MEDIA_BACKEND stays the one used.
inline void chooseMediaBackend() {
  if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

}  // namespace velmorine::library
