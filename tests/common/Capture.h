// What the library writes to its output sink, kept by channel for a test to
// read back. A sink is a plain function, so there is one store per test binary.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kocmp.h"

namespace capture {

inline std::map<int32_t, std::vector<std::string>> &Channels() {
  static std::map<int32_t, std::vector<std::string>> t;
  return t;
}

// The texts written to one channel since the capture started, oldest first.
inline std::vector<std::string> &Texts(int32_t nChannel) { return Channels()[nChannel]; }

inline void Sink(int32_t nChannel, const char *pszText) { Texts(nChannel).push_back(pszText); }

// Forgets what was captured and routes the output here until Stop().
inline void Start() {
  Channels().clear();
  VelSetOutputSink(Sink);
}
inline void Stop() { VelSetOutputSink(nullptr); }

}  // namespace capture
