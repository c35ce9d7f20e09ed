#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

// A fresh directory under the system's temporary directory, removed with
// everything in it when the owner goes.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(std::string_view purpose) {
    std::random_device seed;
    path_ = std::filesystem::temp_directory_path() /
            (std::string(purpose) + "-" + std::to_string(seed()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
