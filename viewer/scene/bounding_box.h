// The axis-aligned box shared by the scene, the animation list and the
// projection.
#pragma once

#include <array>

/// Axis-aligned box, stored minX, maxX, minY, maxY, minZ, maxZ. Empty means
/// every minimum is +1e30 and every maximum -1e30.
struct BoundingBox {
  static constexpr float kEmptyMin = 1e30f;
  static constexpr float kEmptyMax = -1e30f;

  float minX = kEmptyMin;
  float maxX = kEmptyMax;
  float minY = kEmptyMin;
  float maxY = kEmptyMax;
  float minZ = kEmptyMin;
  float maxZ = kEmptyMax;

  /// Makes the box empty.
  void Reset();
  /// Grows the box to hold the point (x, y, z).
  void Extend(float x, float y, float z);
  /// Replaces all six values; note the argument order: minima, then maxima.
  void Set(float newMinX, float newMinY, float newMinZ, float newMaxX, float newMaxY, float newMaxZ);
  /// Extent per axis: maxX - minX, maxY - minY, maxZ - minZ.
  std::array<float, 3> Size() const;
  bool IsEmpty() const;
};
