// Host text on root's terminal.
//
// Names and texts the collector finds on the host (file names in a log
// folder, an owner's name, a tool's reason) may have been chosen by another
// user to steer the terminal that shows them: an escape sequence can set
// the window title, clear the screen or rewrite what is already shown, and
// a bidi control reorders the line it stands in. Every such text passes
// here before it reaches standard output or standard error.
#pragma once

#include <string>
#include <string_view>

namespace grindle {

// `text` with every byte that could steer a terminal shown as an escape,
// never sent: control bytes (tabs and newlines too: a name stays on its
// line) and DEL as \xNN, C1 controls and the marks that reorder text (bidi
// embeddings, overrides, isolates and marks) as \uNNNN, and each byte that
// is not part of valid UTF-8 as \xNN (a lone 0x9b is CSI to a terminal in
// 8-bit mode). A backslash stays itself. Valid UTF-8 text is kept as it is.
std::string terminalSafe(std::string_view text);

}  // namespace grindle
