#pragma once
// The default window icon: the logo rendered at build time.

#include <array>
#include <cstddef>
#include <cstdint>

namespace quarn::desktop::shell {

inline constexpr int WINDOW_ICON_SIZE = 32;
inline constexpr std::size_t WINDOW_ICON_BYTES = WINDOW_ICON_SIZE * WINDOW_ICON_SIZE * 4;

// Straight (not premultiplied) RGBA, 8 bits per channel, rows from top to bottom.
extern const std::array<std::uint8_t, WINDOW_ICON_BYTES> WINDOW_ICON_RGBA;

}  // namespace quarn::desktop::shell
