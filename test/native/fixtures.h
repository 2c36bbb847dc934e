// What the native tests share: a folder of their own for files, and a
// parameter that runs a test under each MD5 kernel this machine has.
#ifndef DLC_CHECKSUM_TEST_FIXTURES_H_
#define DLC_CHECKSUM_TEST_FIXTURES_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "md5/kernels.h"

// Built with AddressSanitizer (GCC says so one way, clang another).
#if defined(__SANITIZE_ADDRESS__)
#define DLC_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DLC_SANITIZED 1
#endif
#endif

namespace dlc_checksum::testing {

namespace fs = std::filesystem;

// A fresh folder for each test, removed after it.
class WithTempDir {
 protected:
  void make_dir() {
    dir = fs::temp_directory_path() / ("dlc-checksum-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void remove_dir() {
    if (!dir.empty()) fs::remove_all(dir);
  }

  std::string write_file(const std::string& name, const std::string& content) {
    const fs::path path = dir / fs::u8path(name);
    std::ofstream(path, std::ios::binary) << content;
    return path.u8string();
  }

  // A file of `size` bytes that takes no room: for tests that only stat.
  std::string sparse_file(const std::string& name, std::uintmax_t size) {
    const fs::path path = dir / fs::u8path(name);
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
    return path.u8string();
  }

  fs::path dir;
};

class FileTest : public ::testing::Test, protected WithTempDir {
 protected:
  void SetUp() override { make_dir(); }
  void TearDown() override { remove_dir(); }
};

// Runs each test under the named kernel, skipped where the CPU or the build
// lacks it.
class KernelTest : public ::testing::TestWithParam<const char*>, protected WithTempDir {
 protected:
  void SetUp() override {
    chosen = &choose_md5_kernel(GetParam());
    if (std::strcmp(chosen->name, GetParam()) != 0) {
      GTEST_SKIP() << GetParam() << " is not available here";
    }
    make_dir();
  }
  void TearDown() override { remove_dir(); }
  const MD5Kernel& kernel() const { return *chosen; }

 private:
  const MD5Kernel* chosen = nullptr;
};

// Every kernel by name, for INSTANTIATE_TEST_SUITE_P.
#define DLC_EACH_KERNEL                          \
  ::testing::Values("scalar", "avx2", "avx512"), \
      [](const auto& info) { return std::string(info.param); }

}  // namespace dlc_checksum::testing

#endif  // DLC_CHECKSUM_TEST_FIXTURES_H_
