// The self-contained fleet page: one HTML file, inline CSS and JS, no
// network fetches, every byte that came from a bundle escaped.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

namespace grindle::inspect {

// Writes the self-contained fleet page for `doc`.
void writeFleetHtml(std::ostream& out, const nlohmann::json& doc);

}  // namespace grindle::inspect
