// SPDX-License-Identifier: MIT
// The overlay images packed as the "Entries" payload of the form's archive.
#pragma once

#include <cstdint>
#include <vector>

#include "art.h"

// Each image encoded as TEX and deflated, under its name, in the given order.
std::vector<std::uint8_t> PackArt(const std::vector<ArtImage>& images);
