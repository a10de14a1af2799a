// Test helpers: a temporary data root with files in it, and a sink that keeps
// what the library writes.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/TempDir.h"
#include "vel.h"

// A fresh directory made the data root; removed at the end of the test.
// How long a test waits for the loading thread before it fails.
constexpr DWORD LOAD_WAIT_MS = 10000;

struct TempDataRoot {
  std::string sDir;
  TempDataRoot() {
    sDir = TestMakeTempDir("kocmp-test-");
    VelSetDataRoot(sDir.c_str());
  }
  ~TempDataRoot() {
    std::error_code ec;
    std::filesystem::remove_all(sDir, ec);
  }
  // Writes bytes to the relative path sRel ('/' separated), making its folders.
  std::string Write(const std::string &sRel, const std::string &sBytes) const {
    std::filesystem::path tPath = std::filesystem::path(sDir) / sRel;
    std::filesystem::create_directories(tPath.parent_path());
    FILE *pFile = std::fopen(tPath.c_str(), "wb");
    if (pFile) {
      std::fwrite(sBytes.data(), 1, sBytes.size(), pFile);
      std::fclose(pFile);
    }
    return tPath.string();
  }
};

// Collects (channel, text) pairs while installed.
struct CapturedOutput {
  static std::mutex &Lock() {
    static std::mutex tLock;
    return tLock;
  }
  static std::vector<std::pair<int32_t, std::string>> &Lines() {
    static std::vector<std::pair<int32_t, std::string>> tLines;
    return tLines;
  }
  static void Sink(int32_t nChannel, const char *pszText) {
    std::lock_guard<std::mutex> tGuard(Lock());
    Lines().emplace_back(nChannel, pszText);
  }
  CapturedOutput() {
    Lines().clear();
    VelSetOutputSink(&Sink);
  }
  ~CapturedOutput() { VelSetOutputSink(nullptr); }
  std::vector<std::pair<int32_t, std::string>> Get() const {
    std::lock_guard<std::mutex> tGuard(Lock());
    return Lines();
  }
};
