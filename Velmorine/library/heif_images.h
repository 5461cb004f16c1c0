#pragma once

// HEIC and HEIF pictures, which the toolkit's image readers do not take, decoded with libheif
// within the same bounds as every other thumbnail: the stored size is checked before a single
// pixel is decoded.

#include <QImage>
#include <cstdint>
#include <span>

namespace velmorine::library {

// Whether the bytes are a HEIF still picture coded with HEVC (the brands heic, heix, heim, heis
// and the generic mif1), judged by the file-type box alone.
bool isHeifPicture(std::span<const std::uint8_t> data);

// The primary picture, orientation applied, scaled to at most `longest` pixels on its longest
// side (never enlarged). A picture of more than `pixelLimit` pixels throws ContentFailure
// sizeLimit before decoding; bytes libheif cannot read or decode throw io.
QImage decodeHeifPicture(std::span<const std::uint8_t> data, int longest, std::uint64_t pixelLimit);

}  // namespace velmorine::library
