/*
 * Opens a file in a GStreamer pipeline of filesrc, parsebin and one fakesink per stream, then
 * pauses it so it prerolls without decoding. A probe on each sink pad checks the frame size in
 * every caps event. The calling thread waits on the bus for the pipeline's ASYNC_DONE, an error,
 * the probe's application message, or the deadline. The probes run on streaming threads, and
 * CheckState, on the caller's stack, is what they share with it.
 */
#include "Velmorine/library/media_check.h"

#include <gst/gst.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace velmorine::library {

namespace {

// The name of the structure in the application message a probe posts.
constexpr const char* kTooLargeMessage = "velmorine-frame-too-large";

struct ObjectUnref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
using Pipeline = std::unique_ptr<GstElement, ObjectUnref>;
using Bus = std::unique_ptr<GstBus, ObjectUnref>;

struct MessageUnref {
  void operator()(GstMessage* message) const { gst_message_unref(message); }
};
using Message = std::unique_ptr<GstMessage, MessageUnref>;

// Shared with the streaming threads for the life of the pipeline.
struct CheckState {
  GstBus* bus = nullptr;
  // Atomic because a streaming thread sets it and the calling thread reads it.
  std::atomic<bool> tooLarge{false};
};

bool initialised() {
  // A function-local static: gst_init_check runs once for the process, and a failure is
  // remembered.
  static const bool ready = gst_init_check(nullptr, nullptr, nullptr);
  return ready;
}

bool capsFit(const GstCaps* caps) {
  // Structures lacking a width or a height, audio ones for example, are skipped and do not fail
  // the check.
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GstStructure* structure = gst_caps_get_structure(caps, i);
    int width = 0;
    int height = 0;
    if (!gst_structure_get_int(structure, "width", &width) ||
        !gst_structure_get_int(structure, "height", &height)) {
      continue;
    }
    // Negative sizes are refused here, since videoFrameFits counts an empty size as fitting.
    if (width < 0 || height < 0 || !videoFrameFits(QSize(width, height))) return false;
  }
  return true;
}

// A stream's caps carry the frame size its container or its parser declares.
GstPadProbeReturn onEvent(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  if (caps == nullptr || capsFit(caps)) return GST_PAD_PROBE_OK;
  auto* state = static_cast<CheckState*>(data);
  // The exchange means only the first oversized caps posts a message, however many streams or
  // events follow.
  if (!state->tooLarge.exchange(true)) {
    gst_bus_post(state->bus, gst_message_new_application(
                                 GST_OBJECT(pad), gst_structure_new_empty(kTooLargeMessage)));
  }
  return GST_PAD_PROBE_OK;
}

void watchPad(GstPad* pad, CheckState* state) {
  // Caps events travel downstream into the sink pad, so the probe sees each size before the sink
  // accepts it.
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onEvent, state, nullptr);
}

// Each stream ends in a sink of its own, so the pipeline can preroll: every sink has its first
// (still encoded) frame, or the stream has ended.
void onPadAdded(GstElement* parser, GstPad* pad, gpointer data) {
  // gst_element_get_parent adds a reference, which is released at the end.
  GstElement* pipeline = GST_ELEMENT(gst_element_get_parent(parser));
  if (pipeline == nullptr) return;
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  if (sink != nullptr) {
    // Without clock sync the sink takes buffers as soon as they arrive.
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), sink);
    GstPad* input = gst_element_get_static_pad(sink, "sink");
    watchPad(input, static_cast<CheckState*>(data));
    gst_element_sync_state_with_parent(sink);
    gst_pad_link(pad, input);
    gst_object_unref(input);
  }
  gst_object_unref(pipeline);
}

}  // namespace

bool videoFrameFits(QSize size) {
  // 7680 x 4320 (33,177,600 pixels) fits; 8192 x 8192 passes the side bound but not the pixel
  // bound.
  if (size.isEmpty()) return true;
  return size.width() <= kVideoSideLimit && size.height() <= kVideoSideLimit &&
         static_cast<std::int64_t>(size.width()) * size.height() <= kVideoPixelLimit;
}

MediaCheck checkMedia(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  if (!initialised()) return MediaCheck::unreadable;
  Pipeline pipeline(gst_pipeline_new(nullptr));
  GstElement* source = gst_element_factory_make("filesrc", nullptr);
  // Demuxers and parsers only: nothing here decodes a frame.
  GstElement* parser = gst_element_factory_make("parsebin", nullptr);
  if (!pipeline || source == nullptr || parser == nullptr) {
    // These are released here because they have not yet been added to the pipeline, so it does not
    // hold them.
    if (source != nullptr) gst_object_unref(source);
    if (parser != nullptr) gst_object_unref(parser);
    return MediaCheck::unreadable;
  }
  Bus bus(gst_element_get_bus(pipeline.get()));
  // Outlives the pipeline's threads: they are all stopped before it goes.
  CheckState state;
  state.bus = bus.get();
  g_object_set(source, "location", file.c_str(), nullptr);
  gst_bin_add_many(GST_BIN(pipeline.get()), source, parser, nullptr);
  gst_element_link(source, parser);
  g_signal_connect(parser, "pad-added", G_CALLBACK(onPadAdded), &state);

  MediaCheck result = MediaCheck::unreadable;
  if (gst_element_set_state(pipeline.get(), GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      // GstClockTime counts nanoseconds, so the time left converts directly; a null message means
      // time ran out.
      Message message(gst_bus_timed_pop_filtered(
          bus.get(), static_cast<GstClockTime>(left.count()),
          static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE |
                                      GST_MESSAGE_APPLICATION)));
      if (!message) break;
      // Checked on every message, because the probe's flag may be set before its application
      // message is popped.
      if (state.tooLarge) {
        result = MediaCheck::tooLarge;
        break;
      }
      // Only the pipeline's own preroll counts, not a sink's.
      if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ASYNC_DONE &&
          GST_MESSAGE_SRC(message.get()) != GST_OBJECT(pipeline.get())) {
        continue;
      }
      // An error leaves the result unreadable.
      if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ASYNC_DONE) result = MediaCheck::fits;
      break;
    }
  }
  // Going to NULL stops the streaming threads before state and the pipeline are destroyed; the
  // flag is read again because a probe may have set it after the loop ended.
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  if (state.tooLarge) result = MediaCheck::tooLarge;
  return result;
}

}  // namespace velmorine::library
