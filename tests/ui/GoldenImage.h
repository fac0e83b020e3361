// Golden pictures for the screen tests: PNG files beside the tests, compared pixel for pixel.
#pragma once

#include <string>

#include "ui/TZImage.h"

// Reads a PNG (any colour model, converted to blue-green-red-alpha); false when it cannot.
bool ReadPngFile(const std::string& inPath, TZImage& outImage);
// Writes the image as an 8-bit RGBA PNG; false when it cannot.
bool WritePngFile(const std::string& inPath, const TZImage& inImage);

// Compares inActual with the golden tests/ui/golden/<inName>.png exactly. On any difference (or a
// missing golden) it writes the actual frame beside the golden as <inName>.actual.png and returns
// a text saying where and how they differ; empty when they are equal. With TZ_UPDATE_GOLDENS=1 in
// the environment a missing or different golden is (re)written instead.
std::string CompareWithGolden(const std::string& inName, const TZImage& inActual);
