#include "html.h"

namespace grindle::inspect {

void writeFleetHtml(std::ostream& out, const nlohmann::json& doc) {
  (void)doc;
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<title>Grindleprobe fleet</title></head><body></body></html>\n";
}

}  // namespace grindle::inspect
