// Loading the core is remembered for the whole process, so this test shows the most in a process
// where no other test has created a client yet (as under ctest, one process per test).
#include <gtest/gtest.h>

#include <string>

#include "op/client.h"
#include "op/core.h"
#include "op/fixture.h"

namespace op {
namespace {

result<std::unique_ptr<client>> create(const std::string& token, const context& ctx) {
  const option options[] = {token_option{token}};
  return new_client(ctx, options);
}

TEST(core_load, failed_load_is_not_remembered_and_a_success_is) {
  const std::string failing = fixture_token(R"({"load_failure": "no core in this build"})");
  if (core::core_loads_for_testing() == 0) {
    deadline_scope ended(context::background(), std::chrono::seconds(30));
    ended.release();
    // Loading comes before the request that an ended context would cut off.
    for (const context& ctx : {context::background(), ended.ctx()}) {
      const result<std::unique_ptr<client>> r = create(failing, ctx);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.err().text(), "failed to initialize plugin: no core in this build");
      EXPECT_EQ(r.err().kind(), error_kind::plain);
      EXPECT_TRUE(r.err().wrapped().empty());
      EXPECT_EQ(core::core_loads_for_testing(), 0);
    }
  }
  ASSERT_TRUE(create("ops_e30", context::background()).ok());
  EXPECT_EQ(core::core_loads_for_testing(), 1);
  // Once loaded, the core is never loaded again, so a load failure can no longer happen.
  EXPECT_TRUE(create(failing, context::background()).ok());
  EXPECT_TRUE(create("ops_e30", context::background()).ok());
  EXPECT_EQ(core::core_loads_for_testing(), 1);
}

}  // namespace
}  // namespace op
