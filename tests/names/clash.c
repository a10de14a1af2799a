/* A program that defines its own LogMessage, FOpenFile, KoAllocPool ... (in
 * game.c) uses the library: the library's logging, files and memory still
 * reach the host libraries, whose output arrives in the program's sink, and
 * none of the program's functions is called by the library. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kocmp.h"
#include "pylon.h"

extern int g_nGameCalls;
int GameCallsOwnFunctions(void);

static int sgnFailures = 0;
#define CHECK(cond)                                                    \
  do {                                                                 \
    if (!(cond)) {                                                     \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++sgnFailures;                                                   \
    }                                                                  \
  } while (0)

/* What the sink received, one line after another. */
static char sgszLines[4][16384];
static int sgnLines[4];
static void sSink(int32_t nChannel, const char *pszText) {
  if (nChannel < 0 || nChannel > 3) return;
  size_t n = strlen(sgszLines[nChannel]);
  snprintf(sgszLines[nChannel] + n, sizeof sgszLines[nChannel] - n, "%s\n", pszText);
  ++sgnLines[nChannel];
}

static void sWrite(const char *pszPath, size_t nBytes) {
  FILE *pFile = fopen(pszPath, "wb");
  for (size_t i = 0; i < nBytes; ++i) fputc((int)((i / 256 * 7 + i % 256) & 0xFF), pFile);
  fclose(pFile);
}

int main(void) {
  const char *pszTmp = getenv("TMPDIR");
  char szRoot[512], szPath[640];
  snprintf(szRoot, sizeof szRoot, "%s/kocmp-names-XXXXXX", pszTmp && *pszTmp ? pszTmp : "/tmp");
  if (!mkdtemp(szRoot)) return 1;
  const char *apszDirs[] = {"/data", "/data/global", "/data/global/items", "/data/global/items/palette",
                            "/data/global/items/palette/greybrown.dat"};  /* a folder: cannot be read */
  for (size_t i = 0; i < sizeof apszDirs / sizeof *apszDirs; ++i) {
    snprintf(szPath, sizeof szPath, "%s%s", szRoot, apszDirs[i]);
    mkdir(szPath, 0700);
  }
  /* grey: 21 tables, byte i of table t is 7 t + i; grey2 is short. */
  snprintf(szPath, sizeof szPath, "%s/data/global/items/palette/grey.dat", szRoot);
  sWrite(szPath, NUM_ITRANSFORMS * 256);
  snprintf(szPath, sizeof szPath, "%s/data/global/items/palette/grey2.dat", szRoot);
  sWrite(szPath, 100);
  VelSetDataRoot(szRoot);
  VelSetOutputSink(sSink);

  /* Files opened and read through the data root, failures logged and warned. */
  KoCMPPalShiftInit();
  const BYTE *pbGrey = KoCMPPalShiftGetTransform(1, 4);
  CHECK(pbGrey != NULL);
  for (int i = 0; pbGrey && i < 256; ++i) CHECK(pbGrey[i] == (BYTE)(4 * 7 + i));
  const BYTE *pbShort = KoCMPPalShiftGetTransform(2, 0);
  CHECK(pbShort != NULL && pbShort[0] == 0 && pbShort[255] == 0);
  CHECK(sgnLines[VEL_CHANNEL_REPORT] >= 1);
  CHECK(strstr(sgszLines[VEL_CHANNEL_LOG], "grey2.dat") || strstr(sgszLines[VEL_CHANNEL_REPORT], "grey2.dat"));

  /* Trace lines. */
  KoCMPToggleCelDrawMode();
  KoCMPToggleCelDrawMode();
  CHECK(strcmp(sgszLines[VEL_CHANNEL_TRACE], "Draw Mode: 1\nDraw Mode: 0\n") == 0);

  /* Memory from a pool, and the cache's trace. */
  HKOPOOL hPool = KoPoolCreate("names");
  KoCMPSpriteCacheInit(hPool, 1 << 20, 1 << 16, 1 << 30);
  CHECK(KoPoolGetBlockCount(hPool) > 0);
  KoCMPSpriteCacheDestroy(TRUE);
  CHECK(strstr(sgszLines[VEL_CHANNEL_TRACE], "KoCMPSpriteCacheInit: 65536\n") != NULL);
  KoPoolDestroy(hPool);

  /* The base library logs through the utility library. */
  PylonErrorFormat("value=%d", 5);
  CHECK(strstr(sgszLines[VEL_CHANNEL_LOG], "value=5") != NULL);

  /* The utility library's own background load opens through its own calls. */
  HASYNC hLoad = AsyncDataLoadFileEx(NULL, "DATA\\GLOBAL\\ITEMS\\PALETTE\\GREY.DAT", FALSE, 256, 16, 0, NULL, -2,
                                     "clash.c", __LINE__);
  CHECK(hLoad != NULL);
  if (hLoad) {
    const BYTE *pbBytes = (const BYTE *)AsyncDataGetBuffer(hLoad);
    CHECK(pbBytes != NULL && AsyncDataGetBufferSize(hLoad) == 16);
    for (int i = 0; pbBytes && i < 16; ++i) CHECK(pbBytes[i] == (BYTE)(7 + i));
    AsyncDataFree(hLoad);
  }
  CHECK(AsyncDataLoadFileEx(NULL, "DATA\\MISSING.DAT", FALSE, 0, 1, 0, NULL, -2, "clash.c", __LINE__) == NULL);

  CHECK(g_nGameCalls == 0);
  CHECK(GameCallsOwnFunctions());
  VelSetOutputSink(NULL);

  snprintf(szPath, sizeof szPath, "rm -rf '%s'", szRoot);
  if (system(szPath) != 0) fprintf(stderr, "could not remove %s\n", szRoot);
  if (sgnFailures) {
    fprintf(stderr, "log:\n%s\ntrace:\n%s\nreports:\n%s", sgszLines[0], sgszLines[1], sgszLines[3]);
    return 1;
  }
  return 0;
}
