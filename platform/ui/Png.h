// PNG files of pixel canvases: written with our own encoder (8-bit RGB, stored deflate blocks),
// read back by a decoder for what we write (and other 8-bit RGB/RGBA files without compressed
// blocks). Pixels are 0x00RRGGBB, rows top-down.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::ui {

// The bytes of a PNG file of the pixels.
std::string EncodePng(int width, int height, const std::vector<uint32_t>& pixels);
// Decodes a PNG file; false when it is damaged or in a form we do not read.
bool DecodePng(const std::string& bytes, int* width, int* height, std::vector<uint32_t>* pixels);

bool WritePng(const std::string& path, int width, int height, const std::vector<uint32_t>& pixels);
bool ReadPng(const std::string& path, int* width, int* height, std::vector<uint32_t>* pixels);

}  // namespace platform::ui
