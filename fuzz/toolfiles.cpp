// libFuzzer target: the command-line tool's own file readers, through the
// subcommand that reads every kind of file. The input is written under a
// temporary folder under several names (the kind is told by content; only
// .act changes how a 768- or 772-byte palette is read) and once without an
// extension, and
// `kocmp info` is run over all of them, as text or as JSON by the input's
// first byte. A damaged file must be reported as a ToolError and never reach a
// library precondition (that ends the process: a finding).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Commands.h"
#include "common/TempDir.h"
#include "Tool.h"

namespace {

const char *const sgapszNames[] = {"f.kc6", "f.kcc", "f.kt", "f.pal", "f.dat", "f.act", "f"};

std::string sgsRoot;
std::vector<std::string> sgasPaths;

void sSetUp() {
  sgsRoot = TestMakeTempDir("kocmp-fuzz-toolfiles-");
  if (sgsRoot.empty()) abort();
  for (const char *pszName : sgapszNames) sgasPaths.push_back(sgsRoot + "/" + pszName);
  // The listings go nowhere; libFuzzer reports on standard error.
  int fd = open("/dev/null", O_WRONLY);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) abort();
  close(fd);
  InstallOutputSink();
}

// The harness writes its files itself: the tool's writer refuses to replace
// a file it has read as an input.
void sWriteFile(const std::string &sPath, const uint8_t *pbData, size_t nSize) {
  FILE *pFile = fopen(sPath.c_str(), "wb");
  if (!pFile || fwrite(pbData, 1, nSize, pFile) != nSize || fclose(pFile) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pbData, size_t nSize) {
  if (sgsRoot.empty()) sSetUp();
  for (const std::string &sPath : sgasPaths) sWriteFile(sPath, pbData, nSize);
  std::vector<char *> apszArgs;
  std::string sJson = "--json";
  if (nSize && (pbData[0] & 1)) apszArgs.push_back(sJson.data());
  for (std::string &sPath : sgasPaths) apszArgs.push_back(sPath.data());
  apszArgs.push_back(nullptr);
  CmdInfo((int)apszArgs.size() - 1, apszArgs.data());
  fflush(stdout);
  return 0;
}
