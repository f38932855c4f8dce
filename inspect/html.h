// The self-contained fleet page: one HTML file, inline CSS and JS, no
// network fetches, every byte that came from a bundle escaped.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

namespace grindle::inspect {

// The generator line in the page's head: a file that holds it may be
// written over by the next --html run.
inline constexpr const char* kPageGenerator = "<meta name=\"generator\" content=\"grindle-inspect\">";

// Writes the self-contained fleet page for `doc`.
void writeFleetHtml(std::ostream& out, const nlohmann::json& doc);

}  // namespace grindle::inspect
