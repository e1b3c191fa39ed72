/*
 * Defines a parameterised gtest suite that every keychain store must pass. Each KeychainStoreKind
 * gives a name and a factory for a harness, SetUp builds a fresh harness for each test, and tests
 * reach the store through store() while counting items through the harness's own itemCount. A
 * factory may return null, which skips the test instead of failing it. failureOf turns a thrown
 * KeychainStoreError into its reason, so tests can compare outcomes with EXPECT_EQ. Test programs
 * include this header once and instantiate the suite with their own kinds.
 */
#pragma once

// What every keychain store must do, run against each one: include once per test program and
// instantiate KeychainStoreContract with the stores of that program.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/KeychainStore.hpp"

namespace velmoria::platform::testing {

// One store under test, and a way to count its items from outside the store's own interface.
struct KeychainHarness {
  // Virtual so that the unique_ptr<KeychainHarness> made by a kind destroys the concrete harness
  // and the store it holds.
  virtual ~KeychainHarness() = default;
  virtual KeychainStore& store() = 0;
  // Counted by the harness, outside the store's interface, so items a store keeps but does not
  // report still show in the count.
  virtual std::size_t itemCount() = 0;
};

// The suite's parameter: name labels each test instance and its output, and make builds a new
// harness for each test, or returns null when the store cannot be made on this machine.
struct KeychainStoreKind {
  std::string name;
  std::function<std::unique_ptr<KeychainHarness>()> make;
};

// The reason of the failure `operation` throws, or nothing when it does not throw.
template <class Operation>
std::optional<KeychainStoreError::Reason> failureOf(Operation&& operation) {
  // Only KeychainStoreError is caught, and whatever operation returns is discarded; any other
  // exception propagates and fails the test.
  try {
    operation();
  } catch (const KeychainStoreError& error) {
    return error.reason();
  }
  return std::nullopt;
}

// gtest finds PrintTo by argument-dependent lookup when it prints a parameter, so messages show
// the kind's name rather than raw bytes.
inline void PrintTo(const KeychainStoreKind& kind, std::ostream* out) { *out << kind.name; }

// Used as the suffix of each instantiated test's name, such as .../InMemory; gtest needs these
// names to be unique and made of letters, digits or underscores.
inline std::string kindName(const ::testing::TestParamInfo<KeychainStoreKind>& info) { return info.param.name; }

class KeychainStoreContract : public ::testing::TestWithParam<KeychainStoreKind> {
 protected:
  void SetUp() override {
    // A null harness means the store is unavailable here; GTEST_SKIP returns from SetUp, and the
    // test body is then not run.
    harness_ = GetParam().make();
    if (!harness_) GTEST_SKIP() << "No Secret Service on this machine (needs dbus-run-session and gnome-keyring)";
  }

  KeychainStore& store() { return harness_->store(); }

  static base::Data bytes(std::string_view text) { return base::dataFromString(text); }

  std::unique_ptr<KeychainHarness> harness_;
};

// Key shared by most tests: a service, no group and an account.
inline const KeychainItemKey kAuthItem{"zirudeze.auth", std::nullopt, "zd-project-auth-token"};

TEST_P(KeychainStoreContract, ASecondWriteLeavesOneItemWithTheSecondValue) {
  store().write(kAuthItem, bytes("first"));
  store().write(kAuthItem, bytes("second"));
  EXPECT_EQ(store().read(kAuthItem), bytes("second"));
  // A count of one shows that the second write replaced the first rather than adding an item
  // beside it.
  EXPECT_EQ(harness_->itemCount(), 1u);
}

TEST_P(KeychainStoreContract, AKeyNeverWrittenIsNotFoundForReadAndDelete) {
  store().write(kAuthItem, bytes("x"));
  const KeychainItemKey other{"zirudeze.auth", std::nullopt, "never-written"};
  EXPECT_EQ(failureOf([&] { store().read(other); }), KeychainStoreError::Reason::itemNotFound);
  EXPECT_EQ(failureOf([&] { store().remove(other); }), KeychainStoreError::Reason::itemNotFound);
  // The failed read and remove of the other key must leave the written item untouched.
  EXPECT_EQ(store().read(kAuthItem), bytes("x"));
}

TEST_P(KeychainStoreContract, DeletingRemovesOnlyThatItem) {
  const KeychainItemKey verifier{"zirudeze.auth", std::nullopt, "zd-project-auth-token-code-verifier"};
  store().write(kAuthItem, bytes("session"));
  store().write(verifier, bytes("verifier"));
  store().remove(kAuthItem);
  EXPECT_EQ(failureOf([&] { store().read(kAuthItem); }), KeychainStoreError::Reason::itemNotFound);
  EXPECT_EQ(failureOf([&] { store().remove(kAuthItem); }), KeychainStoreError::Reason::itemNotFound);
  EXPECT_EQ(store().read(verifier), bytes("verifier"));
  EXPECT_EQ(harness_->itemCount(), 1u);
}

// The keys differ only in whether service and group are present. A store that dropped or merged an
// absent attribute would let one key overwrite another and would count fewer than three items.
TEST_P(KeychainStoreContract, EveryAttributeTellsItemsApart) {
  const KeychainItemKey bare{std::nullopt, std::nullopt, "k"};
  const KeychainItemKey withService{"zirudeze.auth", std::nullopt, "k"};
  const KeychainItemKey withGroup{"zirudeze.auth", "group.team", "k"};
  store().write(withService, bytes("service"));
  store().write(bare, bytes("bare"));
  store().write(withGroup, bytes("group"));
  EXPECT_EQ(store().read(bare), bytes("bare"));
  EXPECT_EQ(store().read(withService), bytes("service"));
  EXPECT_EQ(store().read(withGroup), bytes("group"));
  EXPECT_EQ(harness_->itemCount(), 3u);
  // Removing the bare item must not also remove the item that has a service.
  store().remove(bare);
  EXPECT_EQ(store().read(withService), bytes("service"));
}

TEST_P(KeychainStoreContract, ValuesAreKeptByteForByte) {
  base::Data every;
  // All 256 byte values, including zero and bytes that are not valid text, so a store that handled
  // values as strings would change them.
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<std::uint8_t>(b));
  store().write(kAuthItem, every);
  EXPECT_EQ(store().read(kAuthItem), every);
  const KeychainItemKey empty{"zirudeze.auth", std::nullopt, "empty"};
  // An empty value is still a present item; it reads back as empty data, not as itemNotFound.
  store().write(empty, {});
  EXPECT_EQ(store().read(empty), base::Data{});
}

TEST_P(KeychainStoreContract, AccountsWithPathCharactersAreOrdinaryItems) {
  // Path-like attributes must be stored as plain data; a count of one shows that no extra entries
  // were made for them.
  const KeychainItemKey tricky{"../..", "/etc", "../x"};
  store().write(tricky, bytes("inside"));
  EXPECT_EQ(store().read(tricky), bytes("inside"));
  EXPECT_EQ(harness_->itemCount(), 1u);
}

}  // namespace velmoria::platform::testing
