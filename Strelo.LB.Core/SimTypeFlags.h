#pragma once
// Bit flags that select the scalar field of the field and isoline painters.

#include <cstdint>

namespace Strelo::LB::Core {

enum class SimTypeFlags : std::uint32_t {
    None = 0,
    Pressure = 1,
    Speed = 2,
    VelocityX = 4,
    VelocityY = 8,
    Vorticity = 16,
};

constexpr SimTypeFlags operator|(SimTypeFlags a, SimTypeFlags b) {
    return static_cast<SimTypeFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr SimTypeFlags operator&(SimTypeFlags a, SimTypeFlags b) {
    return static_cast<SimTypeFlags>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}
constexpr bool HasFlag(SimTypeFlags flags, SimTypeFlags bit) { return (flags & bit) != SimTypeFlags::None; }

}  // namespace Strelo::LB::Core
