// Finding a short text in a large buffer at the speed of memory: the
// system-log search looks at every byte of a log of gigabytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace grindle {

// The first place in [in, in + size) where `pattern` starts, or null. An
// empty pattern is found at the start.
//
// Where the processor has vector instructions, 16 or 32 places are tried
// at once by their first and last bytes, and only the places where both
// agree are compared whole: a line that holds neither costs no more than
// reading it. Elsewhere it is memmem.
const char* findText(const char* in, std::size_t size, std::string_view pattern);

}  // namespace grindle
