/*
 * Grows, replaces and measures an axis-aligned box whose empty state is a set of sentinel values.
 */
#include "scene/bounding_box.h"

void BoundingBox::Reset() { *this = BoundingBox{}; }

void BoundingBox::Extend(float x, float y, float z) {
  // Both bounds are tested without an else because the first point must set both: from empty, x =
  // 2 makes minX and maxX 2.
  if (!(minX < x)) minX = x;
  if (!(maxX > x)) maxX = x;
  if (!(minY < y)) minY = y;
  if (!(maxY > y)) maxY = y;
  if (!(minZ < z)) minZ = z;
  if (!(maxZ > z)) maxZ = z;
}

void BoundingBox::Set(float newMinX, float newMinY, float newMinZ, float newMaxX, float newMaxY,
                      float newMaxZ) {
  minX = newMinX;
  minY = newMinY;
  minZ = newMinZ;
  maxX = newMaxX;
  maxY = newMaxY;
  maxZ = newMaxZ;
}

std::array<float, 3> BoundingBox::Size() const { return {maxX - minX, maxY - minY, maxZ - minZ}; }

bool BoundingBox::IsEmpty() const {
  return minX == kEmptyMin && maxX == kEmptyMax && minY == kEmptyMin && maxY == kEmptyMax &&
         minZ == kEmptyMin && maxZ == kEmptyMax;
}
