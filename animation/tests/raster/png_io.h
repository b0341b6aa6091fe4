// Reading and writing 8-bit RGBA PNG files for golden-image tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba);
bool readPng(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgba);
