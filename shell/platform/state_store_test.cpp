/*
 * Tests the StateStore rules: the first value stored for a type wins, each type has its own slot,
 * a stored value keeps its address while other types are added and can be changed through get(),
 * and get() on a type never stored ends the process.
 */
#include "state_store.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>

namespace ruvo::platform {
namespace {

struct Slot {
  std::mutex mutex;
  std::optional<int> child;
  Slot() = default;
  // std::mutex can be neither moved nor copied, so this move constructor copies only child and
  // gives the new object a fresh mutex; manage() needs it to move its by-value argument into the
  // heap.
  Slot(Slot&& other) noexcept : child(other.child) {}
};

TEST(StateStoreTest, SecondValueOfAPresentTypeIsDiscarded) {
  StateStore store;
  EXPECT_TRUE(store.manage(std::string("first")));
  EXPECT_FALSE(store.manage(std::string("second")));
  EXPECT_EQ(store.get<std::string>(), "first");
}

TEST(StateStoreTest, TypesAreKeptApart) {
  StateStore store;
  EXPECT_TRUE(store.manage(1));
  EXPECT_TRUE(store.manage(2L));
  EXPECT_EQ(store.get<int>(), 1);
  EXPECT_EQ(store.get<long>(), 2L);
  EXPECT_EQ(store.try_get<double>(), nullptr);
}

TEST(StateStoreTest, StoredValueStaysInPlaceAndIsMutable) {
  StateStore store;
  store.manage(Slot{});
  Slot* before = &store.get<Slot>();
  store.manage(std::string("other"));
  store.manage(3);
  {
    std::lock_guard lock(store.get<Slot>().mutex);
    store.get<Slot>().child = 42;
  }
  EXPECT_EQ(&store.get<Slot>(), before);
  EXPECT_EQ(store.get<Slot>().child, 42);
}

TEST(StateStoreDeathTest, MissingTypeIsAProgrammingError) {
  StateStore store;
  EXPECT_DEATH(store.get<float>(), "");
}

}  // namespace
}  // namespace ruvo::platform
