/*
 * Uses one table holding two Resource subclasses to check typed get and take, close on present and
 * missing handles, non-reuse of handles after removal, and clear.
 */
#include "resources.hpp"

#include <gtest/gtest.h>

namespace ruvo::bridge {
namespace {

struct Bytes : Resource {
  std::string data;
};
struct Record : Resource {
  int version = 0;
};

TEST(ResourceTable, HandlesAreTypedAndNeverReused) {
  ResourceTable t;
  auto bytes = std::make_shared<Bytes>();
  uint32_t a = t.add(bytes);
  uint32_t b = t.add(std::make_shared<Record>());
  EXPECT_NE(a, b);
  EXPECT_EQ(t.get<Bytes>(a), bytes);
  // dynamic_pointer_cast to Record fails, so get returns null and take leaves the entry in place.
  EXPECT_EQ(t.get<Record>(a), nullptr);   // wrong kind
  EXPECT_EQ(t.take<Record>(a), nullptr);  // and it stays
  EXPECT_EQ(t.take<Bytes>(a), bytes);
  EXPECT_EQ(t.get<Bytes>(a), nullptr);  // consumed
  EXPECT_TRUE(t.close(b));
  EXPECT_FALSE(t.close(b));
  // Both earlier handles are gone, yet the counter still gives 3.
  uint32_t c = t.add(std::make_shared<Record>());
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  t.clear();
  EXPECT_EQ(t.size(), 0u);
  EXPECT_EQ(ResourceTable::not_found_message(9), "resource id 9 is invalid");
}

}  // namespace
}  // namespace ruvo::bridge
