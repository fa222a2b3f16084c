#pragma once
// The Spindrel executable, carried inside Keldor's programs: every self-extracting archive
// they export starts with these bytes.

#include <string_view>

std::string_view SpindrelImage();
