// Organ types and the dictionary read from a .dsp file.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

#include "scene/linked_list.h"
#include "scene/symbol_mesh.h"

/// Colour and shape of the organs of one type id.
class COrganType {
 public:
  int32_t typeId = 0;
  float colour[3] = {};  ///< red, green, blue as given to glColor3f
  bool hasMesh = false;  ///< false: drawn as the default prism
  CSymbolMesh mesh;      ///< filled only when hasMesh

  /// Draws the mesh's polygons as GL polygons, positions only (in the
  /// organ's frame). Corners whose vertexIndex names no vertex are skipped.
  void DrawWire() const;
  /// As DrawWire, with each vertex's normal before its position.
  void DrawShaded() const;
};

/// The organ types of one .dsp file, in file order, duplicates included.
class COrganTypeDict {
 public:
  COrganTypeDict() = default;
  ~COrganTypeDict();
  COrganTypeDict(const COrganTypeDict&) = delete;
  COrganTypeDict& operator=(const COrganTypeDict&) = delete;

  /// Reads the .dsp file at dspPath and every mesh it asks for, adding the
  /// types to those already held. False when the file cannot be opened
  /// (only regular files can; the dictionary is unchanged) or a mesh cannot
  /// be read (the whole dictionary is emptied).
  bool Load(const std::string& dspPath);
  /// As Load, with the .dsp text from in; dspPath only locates the meshes.
  bool Load(std::istream& in, const std::string& dspPath);
  /// The first type read with this id, or null. Never inserts.
  COrganType* Find(int32_t typeId) const;
  /// Frees every type with its mesh and empties both indexes.
  void Clear();
  /// Moves every type of other to the end of this dictionary, with the
  /// first-id-wins rule of Load; other is left empty.
  void Append(COrganTypeDict& other);

  CLinkedList types;                     ///< COrganType*, owned
  std::map<int32_t, COrganType*> byId;   ///< first type per id; owns nothing
};
