// The logger's handlers, which may turn on the logger that calls them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "secure/base/logger.h"

namespace zbx::secure {
namespace {

// A handler replaces or clears itself, or logs again, while the logger calls it: the running
// handler stays whole to its end (its captures are not freed under it), a message logged from
// inside goes to the handler in place then, and the next message to the new one.
TEST(ScLogger, HandlersThatReplaceThemselves) {
  TScLogger logger;
  std::vector<std::string> seen;
  auto record = [&seen](const std::string& who) {
    // The captured text lives in the closure that the handler's replacement frees.
    return [&seen, who = std::make_shared<std::string>(who)](TScLogger*, std::string_view text) {
      seen.push_back(*who + ": " + std::string(text));
    };
  };
  auto replacing = [&, who = std::make_shared<std::string>("first")](TScLogger* sender, std::string_view text) {
    sender->SetOnError(record("second"));
    sender->Error("from inside");
    seen.push_back(*who + ": " + std::string(text));  // after its own replacement
  };
  logger.SetOnError(replacing);
  logger.Error("one");
  logger.Error("two");
  EXPECT_EQ(seen, (std::vector<std::string>{"second: from inside", "first: one", "second: two"}));

  seen.clear();
  logger.SetOnDetail([&, who = std::make_shared<std::string>("detail")](TScLogger* sender, std::string_view title,
                                                                         std::string_view text) {
    sender->SetOnDetail(nullptr);
    seen.push_back(*who + ": " + std::string(title) + " " + std::string(text));
  });
  logger.Detail("t", "x");
  logger.Detail("t", "y");  // no handler any more
  EXPECT_EQ(seen, (std::vector<std::string>{"detail: t x"}));
}

}  // namespace
}  // namespace zbx::secure
