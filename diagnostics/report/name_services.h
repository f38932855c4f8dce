// Which name services the collector's owner, group and host lookups use.
//
// The shipped collector is one static executable. A static C library still
// loads the host's name-service plug-ins (sss, ldap, systemd's myhostname,
// ...) when nsswitch.conf names them, and each such plug-in brings the
// host's own shared C library into the process next to the built-in one.
// So the lookups are kept to the services built into the C library:
// owners and groups from the files in /etc, hosts from /etc/hosts and DNS.
// An owner that only a directory service knows then shows as a number, as
// an unknown id always did.
#pragma once

#include <string>
#include <vector>

namespace grindle {

// Keeps the lookups to those services. Must run before the first lookup of the process; later
// reloads of nsswitch.conf are then ignored too. Returns the databases the
// C library refused to configure (none on glibc).
std::vector<std::string> restrictNameServices();

}  // namespace grindle
