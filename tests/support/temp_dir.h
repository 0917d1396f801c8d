// A temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace tessiva::test {

// Creates a folder of a new name under `base`.
inline std::filesystem::path MakeUniqueFolder(const std::filesystem::path& base) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = base / ("tessiva-test-" + std::to_string(random()));
    // create_directory is false when the name is taken: try another.
    if (std::filesystem::create_directory(candidate)) return candidate;
  }
  throw std::runtime_error("TempDir: no free name under " + base.string());
}

class TempDir {
 public:
  TempDir() : path_(MakeUniqueFolder(std::filesystem::temp_directory_path())) {}

  ~TempDir() {
    // A folder that cannot be removed is left behind rather than failing
    // the test that used it.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }

  // The path of `name` (which may hold subfolders) inside the folder.
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Writes `bytes` exactly (binary, no line-end translation) to `name`,
  // creating subfolders as needed; returns the file's path.
  std::filesystem::path WriteFile(std::string_view name, std::string_view bytes) const {
    std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("TempDir: cannot write " + file.string());
    return file;
  }

 private:
  std::filesystem::path path_;
};

// The whole content of a file as bytes; throws when it cannot be read.
inline std::string ReadFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + file.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + file.string());
  return bytes;
}

}  // namespace tessiva::test
