#pragma once

// Audio and video files made on the spot: a WAV tone written by hand (with any data size it
// cares to declare), a motion-JPEG AVI written with GStreamer's encoders, and that AVI rewritten
// to declare frames of another size, in its headers, in its pictures, or in both.

#include <gst/gst.h>
#include <unistd.h>

#include <QSize>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorine::library::testing {

using MediaBytes = std::vector<std::uint8_t>;

// `seconds` of a 440 Hz tone, 16-bit mono PCM at 8 kHz; the data chunk declares
// `declaredDataSize` bytes where given (more than the file holds, say).
inline MediaBytes wavTone(int seconds = 1, std::optional<std::uint32_t> declaredDataSize = {}) {
  constexpr std::uint32_t rate = 8000;
  const std::uint32_t samples = rate * static_cast<std::uint32_t>(seconds);
  const std::uint32_t dataSize = declaredDataSize.value_or(samples * 2);
  MediaBytes data;
  auto put32 = [&](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  auto put16 = [&](std::uint16_t value) {
    for (int i = 0; i < 2; ++i) data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  auto text = [&](const char* four) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(four[i]));
  };
  text("RIFF");
  put32(dataSize > UINT32_MAX - 36 ? UINT32_MAX : 36 + dataSize);
  text("WAVE");
  text("fmt ");
  put32(16);
  put16(1);  // PCM
  put16(1);  // mono
  put32(rate);
  put32(rate * 2);
  put16(2);
  put16(16);
  text("data");
  put32(dataSize);
  for (std::uint32_t i = 0; i < samples; ++i) {
    put16(static_cast<std::uint16_t>(
        static_cast<std::int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / rate))));
  }
  return data;
}

// Whether GStreamer here has every element named.
inline bool haveElements(std::initializer_list<const char*> names) {
  if (!gst_init_check(nullptr, nullptr, nullptr)) return false;
  return std::ranges::all_of(names, [](const char* name) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory == nullptr) return false;
    gst_object_unref(factory);
    return true;
  });
}

inline constexpr const char* kNoMotionJpeg =
    "GStreamer here cannot write motion JPEG (videotestsrc, jpegenc, avimux, matroskamux)";
inline bool canWriteMotionJpeg() {
  return haveElements({"videotestsrc", "jpegenc", "avimux", "matroskamux"});
}

// Motion JPEG of `frames` test pictures of `size` in AVI (which takes sides up to 4096) or in
// Matroska; empty when it could not be written.
enum class Container { avi, matroska };
inline MediaBytes motionJpeg(QSize size, int frames = 3, Container container = Container::avi) {
  if (!canWriteMotionJpeg()) return {};
  static int made = 0;
  const auto scratch =
      std::filesystem::temp_directory_path() /
      ("velmorine-motion-" + std::to_string(getpid()) + "-" + std::to_string(++made) + ".avi");
  const std::string description =
      "videotestsrc num-buffers=" + std::to_string(frames) +
      " ! video/x-raw,width=" + std::to_string(size.width()) +
      ",height=" + std::to_string(size.height()) + ",framerate=5/1 ! jpegenc ! " +
      (container == Container::avi ? "avimux" : "matroskamux") + " ! filesink name=out";
  GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
  if (pipeline == nullptr) return {};
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  g_object_set(out, "location", scratch.c_str(), nullptr);
  gst_object_unref(out);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* end = gst_bus_timed_pop_filtered(
      bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool written = end != nullptr && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
  if (end != nullptr) gst_message_unref(end);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  MediaBytes bytes;
  if (written) {
    std::ifstream in(scratch, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove(scratch);
  return bytes;
}

// The AVI declaring `headers` in its main and stream headers and `pictures` in every JPEG
// frame's start-of-frame; an unchanged size where none is given.
inline MediaBytes declaringFrames(MediaBytes avi, std::optional<QSize> headers,
                                  std::optional<QSize> pictures) {
  auto find = [&](std::string_view tag, std::size_t from = 0) {
    const auto at = std::search(
        avi.begin() + static_cast<std::ptrdiff_t>(from), avi.end(), tag.begin(), tag.end(),
        [](std::uint8_t byte, char wanted) { return byte == static_cast<std::uint8_t>(wanted); });
    return at == avi.end() ? std::string::npos : static_cast<std::size_t>(at - avi.begin());
  };
  auto putLittle = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) avi[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  auto putBig = [&](std::size_t at, std::uint16_t value) {
    avi[at] = static_cast<std::uint8_t>(value >> 8);
    avi[at + 1] = static_cast<std::uint8_t>(value);
  };
  if (headers) {
    // avih: tag, size, then eight fields before width and height.
    if (const auto avih = find("avih"); avih != std::string::npos) {
      putLittle(avih + 8 + 32, static_cast<std::uint32_t>(headers->width()));
      putLittle(avih + 8 + 36, static_cast<std::uint32_t>(headers->height()));
    }
    // strf of the video stream: a bitmap header, its size first.
    if (const auto strf = find("strf"); strf != std::string::npos) {
      putLittle(strf + 8 + 4, static_cast<std::uint32_t>(headers->width()));
      putLittle(strf + 8 + 8, static_cast<std::uint32_t>(headers->height()));
    }
  }
  if (pictures) {
    // Start of frame: marker, length, precision, then height and width.
    const std::string_view sof("\xff\xc0", 2);
    for (auto at = find(sof); at != std::string::npos; at = find(sof, at + 2)) {
      putBig(at + 5, static_cast<std::uint16_t>(pictures->height()));
      putBig(at + 7, static_cast<std::uint16_t>(pictures->width()));
    }
  }
  return avi;
}

}  // namespace velmorine::library::testing
