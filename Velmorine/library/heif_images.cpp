/*
 * Decodes the primary image of a HEIF file with libheif into a QImage no longer than a given side.
 * Sizes are checked three times: libheif's own side guard, the stored and displayed sizes before
 * decoding, and the decoded plane before it is read. Each libheif object is held by a unique_ptr
 * with its matching release call, so every throw frees what was allocated so far.
 */
#include "Velmorine/library/heif_images.h"

#include <libheif/heif.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "Velmorine/transfer/content_failure.h"

namespace velmorine::library {

namespace {

using transfer::ContentFailure;
using Case = ContentFailure::Case;

// Deleters for the libheif objects; each matches the call that allocated that object.
struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

// Divides rather than multiplies, so no product can overflow; zero sides are refused before the
// division. For 5000 x 4000 against 16,777,216, the check is 5000 <= 4194, so the image fails.
bool fits(std::uint64_t width, std::uint64_t height, std::uint64_t pixelLimit) {
  return width > 0 && height > 0 && width <= pixelLimit / height;
}

// The longest side libheif is let read: the longest a picture within `pixelLimit` pixels can
// have (one row of them), so that the pixel count alone decides, as for every other format.
int heifSideLimit(std::uint64_t pixelLimit) {
  // libheif takes an int, so the limit is clamped into 1 to INT_MAX; a limit of 16,777,216 lets
  // either side reach 16,777,216.
  return static_cast<int>(
      std::clamp<std::uint64_t>(pixelLimit, 1, std::numeric_limits<int>::max()));
}

}  // namespace

bool isHeifPicture(std::span<const std::uint8_t> data) {
  // Fewer than 12 bytes cannot hold a box size, the box type and a major brand.
  if (data.size() < 12) return false;
  switch (heif_main_brand(data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 64)))) {
    case heif_heic:
    case heif_heix:
    case heif_heim:
    case heif_heis:
    case heif_mif1:
      return true;
    default:
      return false;
  }
}

QImage decodeHeifPicture(std::span<const std::uint8_t> data, int longest,
                         std::uint64_t pixelLimit) {
  const std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  if (!context) throw ContentFailure(Case::io);
  // libheif's own guard bounds each side, not the area; the pixel count is checked below.
  heif_context_set_maximum_image_size_limit(context.get(), heifSideLimit(pixelLimit));
  // Without a copy, libheif reads the caller's bytes in place, so they must outlive the context;
  // here they outlive it because the context dies within this call. libheif's security-limit
  // subcode is reported as sizeLimit, and every other read error as io.
  if (const heif_error read = heif_context_read_from_memory_without_copy(context.get(), data.data(),
                                                                         data.size(), nullptr);
      read.code != heif_error_Ok) {
    throw ContentFailure(read.subcode == heif_suberror_Security_limit_exceeded ? Case::sizeLimit
                                                                               : Case::io);
  }
  heif_image_handle* primary = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok) {
    throw ContentFailure(Case::io);
  }
  const std::unique_ptr<heif_image_handle, HandleRelease> handle(primary);
  // The stored size, before anything is decoded.
  const int storedWidth = heif_image_handle_get_ispe_width(handle.get());
  const int storedHeight = heif_image_handle_get_ispe_height(handle.get());
  // These are the sizes after libheif applies the picture's transformations (rotation can swap
  // them), while ispe is the coded size; both must fit.
  const int width = heif_image_handle_get_width(handle.get());
  const int height = heif_image_handle_get_height(handle.get());
  if (storedWidth <= 0 || storedHeight <= 0 || width <= 0 || height <= 0 ||
      !fits(static_cast<std::uint64_t>(storedWidth), static_cast<std::uint64_t>(storedHeight),
            pixelLimit) ||
      !fits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), pixelLimit)) {
    throw ContentFailure(Case::sizeLimit);
  }

  const std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
  if (!options) throw ContentFailure(Case::io);
  // Higher bit depths are brought to 8 bits, so the interleaved RGBA plane holds four bytes per
  // pixel, which the stride check and Format_RGBA8888 below rely on.
  options->convert_hdr_to_8bit = 1;
  heif_image* decodedImage = nullptr;
  if (heif_decode_image(handle.get(), &decodedImage, heif_colorspace_RGB,
                        heif_chroma_interleaved_RGBA, options.get())
          .code != heif_error_Ok) {
    throw ContentFailure(Case::io);
  }
  const std::unique_ptr<heif_image, ImageRelease> decoded(decodedImage);
  const int decodedWidth = heif_image_get_width(decoded.get(), heif_channel_interleaved);
  const int decodedHeight = heif_image_get_height(decoded.get(), heif_channel_interleaved);
  int stride = 0;
  const std::uint8_t* pixels =
      heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
  // The decoded plane is checked again, since it is what the QImage below reads.
  if (pixels == nullptr || decodedWidth <= 0 || decodedHeight <= 0 || stride < decodedWidth * 4 ||
      !fits(static_cast<std::uint64_t>(decodedWidth), static_cast<std::uint64_t>(decodedHeight),
            pixelLimit)) {
    throw ContentFailure(Case::io);
  }
  // A view of libheif's pixels; the scaled copy below outlives them.
  const QImage view(pixels, decodedWidth, decodedHeight, stride, QImage::Format_RGBA8888);
  const QSize size = view.size();
  // A 4032 x 3024 picture with longest 512 becomes 512 x 384; one already within longest keeps its
  // size.
  const QSize shown = std::max(size.width(), size.height()) <= longest
                          ? size
                          : size.scaled(QSize(longest, longest), Qt::KeepAspectRatio);
  QImage result = shown == size ? view.copy()
                                : view.scaled(shown.expandedTo({1, 1}), Qt::IgnoreAspectRatio,
                                              Qt::SmoothTransformation);
  if (result.isNull()) throw ContentFailure(Case::io);
  return result.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace velmorine::library
