// SPDX-License-Identifier: MIT
// PCX: 8-bit, single-plane, run-length-encoded PCX images with a 256-colour
// palette, as a bitmap class of the picture registry ("pcx").
//
// File layout (integers little-endian, 16-bit fields unsigned):
//
//   offset  size  field                  read              written
//   0       1     manufacturer           must be 10        10
//   1       1     version                must be 5         5
//   2       1     encoding               must be 1 (RLE)   1
//   3       1     bits per pixel         must be 8         8
//   4       2     Xmin                   used              0
//   6       2     Ymin                   used              0
//   8       2     Xmax                   used              width - 1
//   10      2     Ymax                   used              height - 1
//   12      2     horizontal resolution  ignored           width
//   14      2     vertical resolution    ignored           height
//   16      48    16-colour palette      ignored           zeros
//   64      1     reserved               ignored           0
//   65      1     colour planes          at most 1         1
//   66      2     bytes per line         at least width    width (not rounded to even)
//   68      2     palette type           ignored           1
//   70      58    filler                 ignored           zeros
//   128     ...   pixel data: rows top first, each bytes-per-line palette
//                 indices of which the first width are the row's pixels and
//                 the rest padding, dropped. A byte of 0xC0 or more is a run:
//                 its low six bits count (0..63) the repeats of the byte after
//                 it; any other byte is one pixel. Runs may continue into the
//                 next row, not past the last row's end.
//   end-769 769   palette: the marker 12, then 256 x (red, green, blue)
//
// Width = Xmax - Xmin + 1, height = Ymax - Ymin + 1. Other PCX readers take
// the 16-bit fields as signed, so the writer keeps every one below 32768.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/Graphics.h"

// A refused PCX file. what() is always "Image PCX incorrecte"; Reason() says
// what is wrong with the file, e.g. "3 colour planes: only single-plane images
// are read".
class EInvalidPCX : public EInvalidGraphic {
  public:
    explicit EInvalidPCX(std::string reason)
        : EInvalidGraphic("Image PCX incorrecte"), reason(std::move(reason)) {}
    const std::string& Reason() const { return reason; }

  private:
    std::string reason;
};

class TPCXImage : public TBitmap {
  public:
    // The widest and highest image written: the largest side whose header
    // fields (Xmax, resolution, bytes per line) stay positive as signed 16-bit
    // numbers.
    static constexpr int MaxWriteSide = 32767;

    TPCXImage() = default;

    // Reads an image from the stream's position to its end.
    void LoadFromStream(TStream& stream) override;
    // Writes the file: header, encoded rows, palette.
    void SaveToStream(TStream& stream) override;
    // The form-stream form: the file preceded by its length (int32).
    void ReadData(TStream& stream) override;
    void WriteData(TStream& stream) override;

    // Reads one file of size bytes at the stream's position. Every rejected
    // file raises EInvalidPCX ("Image PCX incorrecte", with the reason apart)
    // and leaves the bitmap as it was; a stream that cannot deliver size
    // bytes raises EReadError. Header faults are found before the pixel data
    // is read.
    void ReadPCX(TStream& stream, int64_t size);
    // Writes the file, with its length first when lengthPrefix is set. The
    // bitmap must be 8-bit paletted and 1 to MaxWriteSide pixels on each
    // side; otherwise EInvalidGraphic.
    void WritePCX(TStream& stream, bool lengthPrefix);
};

// Adds TPCXImage to the picture registry under "pcx" ("Zsoft paintbrush"),
// and removes it again. Programs call these at start and at the end.
void RegisterPCXImage();
void UnregisterPCXImage();
