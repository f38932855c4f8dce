#include "report/name_services.h"

#include <gtest/gtest.h>
#include <pwd.h>

namespace grindle {
namespace {

// The C library takes every rule, and the files in /etc still answer. That
// no plug-in is loaded is shown end to end, with trap plug-ins in the
// sandbox (tests/e2e/name_services_test.sh).
TEST(RestrictNameServices, TheCLibraryTakesEveryRuleAndFilesStillAnswer) {
  EXPECT_EQ(restrictNameServices(), std::vector<std::string>{});
  const passwd* root = getpwuid(0);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->pw_name, "root");
}

}  // namespace
}  // namespace grindle
