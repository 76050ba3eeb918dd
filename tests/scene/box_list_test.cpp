/*
 * Checks the two containers that scenes are built on: a box that grows point by point and a linked
 * list of untyped pointers. The tests pin down details that other code can depend on, such as the
 * box's memory layout and the state of a list after a move or a clear.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "scene/bounding_box.h"
#include "scene/linked_list.h"

namespace scene_test {
namespace {

// Minimum and maximum differ only in the sign bit, so an empty box has its minimum far above its
// maximum. Comparing bits demands the exact values.
TEST(BoundingBox, StartsEmptyWithTheGivenBitPatterns) {
  BoundingBox box;
  EXPECT_TRUE(box.IsEmpty());
  EXPECT_EQ(std::bit_cast<uint32_t>(box.minX), 0x7149F2CAu);
  EXPECT_EQ(std::bit_cast<uint32_t>(box.maxX), 0xF149F2CAu);
  EXPECT_EQ(std::bit_cast<uint32_t>(box.minZ), 0x7149F2CAu);
  EXPECT_EQ(std::bit_cast<uint32_t>(box.maxZ), 0xF149F2CAu);
  static_assert(sizeof(BoundingBox) == 6 * sizeof(float));
}

TEST(BoundingBox, ExtendSetSizeAndReset) {
  BoundingBox box;
  box.Extend(1, 2, 3);
  EXPECT_EQ(box.minX, 1);
  EXPECT_EQ(box.maxX, 1);
  EXPECT_EQ(box.minY, 2);
  EXPECT_EQ(box.maxY, 2);
  EXPECT_EQ(box.minZ, 3);
  EXPECT_EQ(box.maxZ, 3);
  EXPECT_EQ(box.Size(), (std::array<float, 3>{0, 0, 0}));
  // The box now spans x from -1 to 1, y from 2 to 5 and z from 3 to 3.5, hence the sizes 2, 3 and
  // 0.5.
  box.Extend(-1, 5, 3.5f);
  EXPECT_EQ(box.Size(), (std::array<float, 3>{2, 3, 0.5f}));

  box.Set(-40, -30, 0, 40, 30, 120);
  // Storage interleaves minimum and maximum per axis.
  const float* stored = &box.minX;
  const float expected[6] = {-40, 40, -30, 30, 0, 120};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(stored[i], expected[i]) << i;
  EXPECT_EQ(box.Size(), (std::array<float, 3>{80, 60, 120}));

  box.Reset();
  EXPECT_TRUE(box.IsEmpty());
}

TEST(LinkedList, KeepsOrderAcrossManyNodesAndNeverFreesThePointees) {
  // Sized up front, so the addresses handed to the list stay valid.
  std::vector<int> values(5000);
  CLinkedList list;
  EXPECT_EQ(list.GetHead(), nullptr);
  EXPECT_EQ(list.GetCount(), 0);
  for (int i = 0; i < 5000; ++i) {
    values[i] = i;
    list.AddTail(&values[i]);
  }
  EXPECT_EQ(list.GetCount(), 5000);
  int expected = 0;
  for (ListNode* node = list.GetHead(); node != nullptr; node = node->next) {
    ASSERT_EQ(*static_cast<int*>(node->data), expected);
    ++expected;
  }
  EXPECT_EQ(expected, 5000);
  EXPECT_EQ(list.GetTail()->data, &values[4999]);

  CLinkedList moved(std::move(list));
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetHead(), nullptr);
  EXPECT_EQ(moved.GetCount(), 5000);
  moved.RemoveAll();
  EXPECT_EQ(moved.GetHead(), nullptr);
  EXPECT_EQ(moved.GetTail(), nullptr);
  EXPECT_EQ(moved.GetCount(), 0);
  // Adding after a clear must set head and tail afresh; a stale tail would link the node to freed
  // memory.
  moved.AddTail(&values[7]);
  EXPECT_EQ(moved.GetHead(), moved.GetTail());
  EXPECT_EQ(values[7], 7);  // the pointees are untouched
}

}  // namespace
}  // namespace scene_test
