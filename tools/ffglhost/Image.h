#pragma once

// RGBA8 pictures as PNG files hold them: straight (un-premultiplied) alpha, top row first.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ffglhost {

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, top row first

  uint8_t* Pixel(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  const uint8_t* Pixel(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Reads any PNG as RGBA8 (grey and RGB files get opaque alpha).
bool LoadPng(const std::string& path, Image* out, std::string* error);
bool SavePng(const std::string& path, const Image& img, std::string* error);

// Conversions between straight and premultiplied alpha, rounding to the nearest level.
// Un-premultiplying a pixel with alpha 0 gives black.
Image Premultiply(const Image& img);
Image Unpremultiply(const Image& img);

// How two pictures' bytes differ: how many bytes differ and by how much at most; `same` only
// when they are of one size and no byte differs.
struct ByteDifference {
  size_t differing = 0;
  int largest = 0;
  bool same = true;
};
ByteDifference CompareBytes(const Image& a, const Image& b);

// Reverses the row order (top row first <-> bottom row first, as GL stores textures).
Image FlipRows(const Image& img);

}  // namespace ffglhost
