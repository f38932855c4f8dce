#include "report/name_services.h"

#include <nss.h>

namespace grindle {
namespace {

struct NameServiceRule {
  const char* database;  // as nsswitch.conf names it
  const char* services;  // what takes the place of its nsswitch.conf line
};

// passwd and group serve the long listings' owner names, hosts the
// connection tests. The others are lookups the C library may make on its own
// (a service or protocol name, a network name in a host lookup); each is
// kept to services the C library carries inside itself.
constexpr NameServiceRule kRules[] = {
    {"passwd", "files"},   {"group", "files"},     {"hosts", "files dns"},
    {"services", "files"}, {"protocols", "files"}, {"networks", "files dns"},
};

}  // namespace

std::vector<std::string> restrictNameServices() {
  std::vector<std::string> refused;
  for (const NameServiceRule& rule : kRules)
    if (__nss_configure_lookup(rule.database, rule.services) != 0) refused.push_back(rule.database);
  return refused;
}

}  // namespace grindle
