// The plant shown by the viewer: the organ records of one .lig file grouped
// by organ type, its organ type dictionary and its box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scene/block_pool.h"
#include "scene/bounding_box.h"
#include "scene/linked_list.h"
#include "scene/load_status.h"
#include "scene/organ_type.h"

/// One organ instance: exactly one 76-byte record of a .lig file.
struct OrganRecord {
  int32_t typeId;
  uint32_t headWords[3];  ///< not interpreted
  /// Rows r = 0..2 of the placement: column 0 the axis (base to tip, length
  /// included), columns 1 and 2 the cross directions, column 3 the base point.
  float M[3][4];
  float widthScale;       ///< multiplies columns 1 and 2 when drawn as a solid
  uint32_t tailWords[2];  ///< not interpreted
};
static_assert(sizeof(OrganRecord) == 76, "OrganRecord must match the .lig record");

/// The instances of one organ type, in file order. The records a scene reads
/// are kept in one store of the scene's, in file order, and a group lists
/// them; a group of one record holds its list node in itself. So a file of
/// many distinct type ids costs a small, fixed amount per group on top of its
/// records, and no group keeps room for records it will never get.
class COrganGroup {
 public:
  explicit COrganGroup(int32_t id) : typeId(id) {}
  COrganGroup(const COrganGroup&) = delete;
  COrganGroup& operator=(const COrganGroup&) = delete;

  /// Stores a copy of record in the group and appends it to instances. May
  /// throw std::bad_alloc.
  void Add(const OrganRecord& record);
  /// Appends a record kept elsewhere for as long as the group (the scene's
  /// store) to instances. May throw std::bad_alloc.
  void List(OrganRecord* record) { instances.AddTail(record); }
  /// Heap bytes held for the records stored in the group and the list nodes.
  std::size_t HeapBytes() const;

  int32_t typeId;
  CLinkedList instances;  ///< OrganRecord*, stored by Add in the group or listed from the scene's store

 private:
  // The cap keeps the unused end of a group's last block small beside the file.
  ramulo::detail::BlockPool<OrganRecord, 2, 4096> records_;
};

/// The one plant of the viewer.
class CPlantScene {
 public:
  /// Size of the uninterpreted header of a .lig file.
  static constexpr int64_t kHeaderBytes = 80;
  static constexpr int64_t kRecordBytes = 76;

  CPlantScene() = default;
  ~CPlantScene();
  CPlantScene(const CPlantScene&) = delete;
  CPlantScene& operator=(const CPlantScene&) = delete;

  /// Reads the dictionary at dspPath, then every record of the .lig file at
  /// ligPath. False when the .lig file cannot be opened (a path that names
  /// no regular file cannot; see ramulo::detail::InputFile), holds more records
  /// than an int32 counts, or cannot be read to the end its size gives; the
  /// scene is then unchanged. True otherwise, whatever the dictionary gave
  /// (hasTypes). Expects a scene emptied by Clear.
  bool Load(const std::string& ligPath, const std::string& dspPath);
  /// As Load, with the .lig bytes from an open binary stream.
  bool Load(std::istream& lig, const std::string& dspPath);
  /// Frees every group and record, empties the dictionary and the box. The
  /// memory of the records Load read is kept for the next Load (every load
  /// flow clears, then loads), which takes it before asking for more and
  /// frees what it does not need; the destructor frees it.
  void Clear();
  /// Stores and returns the number of faces drawn in the solid modes: the
  /// mesh's polygonCount per instance of a type with a mesh, otherwise 5
  /// (the default prism, also for a type the dictionary lacks). Clamped to the
  /// int32 range.
  int32_t CountFaces();
  bool IsLoaded() const { return loaded; }
  bool HasTypes() const { return hasTypes; }
  void SetViewSize(int32_t width, int32_t height) {
    viewWidth = width;
    viewHeight = height;
  }
  /// End position of an open stream, its read position left where it was;
  /// 0 when the stream is in a failed state.
  static int64_t FileSize(std::istream& in);
  /// Heap bytes held for groups, records and list nodes (not the map or the
  /// dictionary).
  std::size_t RecordHeapBytes() const;
  /// Records stored for the groups per block of the scene's store: a group
  /// of one record costs no room in a block of its own.
  static constexpr std::size_t kStoreBlockRecords = 4096;

  // Defined with the drawing, in viewer/render.
  void SetProjection(double zoom);
  void DrawSkeleton();
  void DrawWireframe();
  void DrawMesh();
  void DrawPrismOutline();
  void DrawPrismShaded();

  BoundingBox box;                          ///< base points and tips of all records, unless fixedBox
  std::map<int32_t, COrganGroup*> groupById;  ///< index of groups; owns nothing
  CLinkedList groups;                       ///< COrganGroup*, by first appearance; owned
  bool loaded = false;
  bool hasTypes = false;                    ///< dictionary result of the last opened Load
  COrganTypeDict types;
  int32_t organCount = 0;                   ///< records of the last .lig read
  int32_t faceCount = 0;                    ///< result of the last CountFaces
  int32_t viewWidth = 0;                    ///< [pixels]
  int32_t viewHeight = 0;                   ///< [pixels]
  float centre[3] = {};                     ///< centre of box, written by SetProjection
  bool fixedBox = false;                    ///< Load leaves box alone while true
  ramulo::LoadStatus lastStatus = ramulo::LoadStatus::kOk;  ///< why the last Load returned what it did

 private:
  // Every record Load read, in file order; given up by Clear, its blocks
  // kept as spares for the next Load.
  ramulo::detail::BlockPool<OrganRecord, 64, kStoreBlockRecords, true> records_;
};
