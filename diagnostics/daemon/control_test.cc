/*
 * Checks that a password full of shell and quoting characters reaches the control tool as one
 * untouched argument and is shown only masked.
 */
#include "daemon/control.h"

#include <gtest/gtest.h>

namespace grindle {
namespace {

TEST(ControlToolCommand, PasswordIsOneArgumentAndMaskedInTheDisplay) {
  const std::string hostile = "a b'c\"d;$(rm -rf /)`id`\n*";
  Command cmd = controlToolCommand(hostile, "--GetDaemonPID");
  EXPECT_EQ(cmd.argv, (std::vector<std::string>{"/etc/quorbelin/bin/quorControl",
                                                 "--ControlUsername", "admin",
                                                 "--ControlPassword", hostile,
                                                 "--GetDaemonPID"}));
  // Here the 25-character password shows as eight asterisks, so the display does not reveal its
  // length.
  EXPECT_EQ(cmd.display(),
            "/etc/quorbelin/bin/quorControl --ControlUsername admin --ControlPassword "
            "******** --GetDaemonPID");
}

}  // namespace
}  // namespace grindle
