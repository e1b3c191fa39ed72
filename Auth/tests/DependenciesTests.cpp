/*
 * Tests for Dependencies, a per-client registry keyed by the id that registerClient returns. get
 * reads an entry and set replaces it; setting nullopt removes it, after which get stops the
 * program with a message naming the id. Each test backs its client with its own FakeKeychain, so
 * sessions stored for one client never show up in another's storage.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AuthClientTestSupport.hpp"
#include "auth/Dependencies.hpp"

namespace zirudeze::auth {
namespace {

TEST(Dependencies, TwoClientsHaveTheirOwnEntriesAndSeeOnlyTheirOwnSession) {
  testing::FakeKeychain firstKeychain, secondKeychain;
  const auto first = testing::registerClient(firstKeychain.storage, nullptr, "first-key");
  const auto second = testing::registerClient(secondKeychain.storage, nullptr, "second-key");
  EXPECT_NE(first, second);
  EXPECT_EQ(Dependencies::get(first)->configuration.storageKey, "first-key");
  EXPECT_EQ(Dependencies::get(second)->configuration.storageKey, "second-key");
  EXPECT_EQ(Dependencies::get(first)->api.clientID, first);

  Session session;
  session.accessToken = "only-first";
  // The session is stored through the first client's entry only; the second client's storage must
  // still return nullopt.
  Dependencies::get(first)->sessionStorage.store(session);
  EXPECT_EQ(Dependencies::get(first)->sessionStorage.get()->accessToken, "only-first");
  EXPECT_EQ(Dependencies::get(second)->sessionStorage.get(), std::nullopt);
}

TEST(Dependencies, ALookupRightAfterRegistrationSeesTheEntryOnAnyThread) {
  testing::FakeKeychain keychain;
  const auto id = testing::registerClient(keychain.storage, nullptr, "shared-key");
  std::vector<std::thread> threads;
  std::atomic<int> seen{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i)
        if (Dependencies::get(id)->configuration.storageKey == "shared-key") ++seen;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(seen.load(), 800);
}

TEST(Dependencies, SettingAnEntryReplacesItAndSettingNothingRemovesIt) {
  testing::FakeKeychain keychain;
  const auto id = testing::registerClient(keychain.storage, nullptr, "before");
  // Copies the registered entry, edits the copy and writes it back with set, replacing the whole
  // entry.
  auto replaced = *Dependencies::get(id);
  replaced.configuration.storageKey = "after";
  Dependencies::set(id, replaced);
  EXPECT_EQ(Dependencies::get(id)->configuration.storageKey, "after");
  Dependencies::set(id, std::nullopt);
  // After removal, get must end the process with a message containing this id.
  EXPECT_DEATH(Dependencies::get(id), "Dependencies not found for id: " + std::to_string(id));
}

// Not a small id: clients made by earlier tests of a repeated run hold those.
TEST(DependenciesDeathTest, AnIdNeverRegisteredStopsTheProgramWithItsMessage) {
  EXPECT_DEATH(Dependencies::get(-7), "Fatal error: Dependencies not found for id: -7");
}

}  // namespace
}  // namespace zirudeze::auth
