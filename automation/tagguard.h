// Marker of the tag-write request: a fixed 32-bit value between the tag block and the audio file's path.
// The tag tool writes tags only when it finds this value there.
#pragma once

#include <cstdint>

constexpr uint32_t kTagWriteGuardMarker = 0x7A51D4C3u;
