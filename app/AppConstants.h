#pragma once
// The program-wide constants, one definition each.

namespace keldor {

inline constexpr const char* kProductName = "Keldor";
inline constexpr const char* kProductVersion = "3.0";
// The key under which the settings and the front end's own state are kept.
inline constexpr const char* kApplicationKey = "Software\\Trevanne\\Keldor 3.0";
inline constexpr const char* kApplicationId = "Trevanne.Keldor.3";
inline constexpr const char* kRegistryCompanyKey = "Trevanne";

} // namespace keldor
