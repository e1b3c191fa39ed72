// What waits for a connection's slow consumer holds its reading back.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "realtime/transport/ReadBacklog.hpp"

namespace zirudeze::realtime::transport {
namespace {

// Whatever the messages weigh, empty ones included, reading pauses once enough of them wait (a few
// thousand empty ones), and resumes once they are handled.
TEST(ReadBacklog, AFloodOfAnySizeIsHeldBackUntilItIsHandled) {
  for (const std::size_t payload : {std::size_t{0}, std::size_t{1}, std::size_t{200}, std::size_t{512 * 1024}}) {
    int pauses = 0;
    int resumes = 0;
    const auto backlog = std::make_shared<ReadBacklog>([&] { ++pauses; }, [&] { ++resumes; });
    std::vector<std::shared_ptr<void>> waiting;
    while (pauses == 0 && waiting.size() < 10000) waiting.push_back(ReadBacklog::hold(backlog, payload));
    EXPECT_EQ(pauses, 1) << payload << " bytes";
    EXPECT_TRUE(backlog->anyWaiting());
    waiting.clear();
    EXPECT_EQ(resumes, pauses) << payload << " bytes";
    EXPECT_FALSE(backlog->anyWaiting());
  }
}

}  // namespace
}  // namespace zirudeze::realtime::transport
