#include "scene/file_access.h"

#include <filesystem>
#include <system_error>

namespace scene_detail {

bool OpenForReading(const std::string& path, std::ios::openmode mode, std::ifstream* in) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return false;
  in->open(path, mode | std::ios::in);
  return in->is_open() && static_cast<bool>(*in);
}

}  // namespace scene_detail
