// The overlay images packed as the "Entries" payload of the form's archive.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "art.h"

// Raw Deflate (no zlib or gzip wrapper) by zlib at level 9.
std::vector<std::uint8_t> Deflate(std::span<const std::uint8_t> bytes);

// Each image encoded as TEX and deflated, under its name, in the given order.
std::vector<std::uint8_t> PackArt(const std::vector<ArtImage>& images);
