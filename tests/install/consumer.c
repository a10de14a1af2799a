/* A user of the installed library, in plain C99. */
#include <stdio.h>
#include <string.h>

#include "kocmp.h"
#include "pylon.h"

/* Allocates, queries and formats through the installed headers and library, returning 1, 2 or 3
   for the first check that fails and 0 when they pass. */
int main(void) {
  void *pBlock = KoAlloc(44, "consumer.c", __LINE__, 0);
  if (KoPoolGetMemSize(pBlock) != 44) return 1;
  KoFree(pBlock, "consumer.c", __LINE__, 0);
  const VELSYSINFO *ptInfo = VelGetSystemInfo();
  if (!ptInfo || !ptInfo->dwTotalMemory) return 2;
  char szText[16];
  PylonFormat(szText, sizeof szText, "%u", (unsigned)CelGameDirToNormalDir(0, 2));
  if (!szText[0]) return 3;
  printf("consumer ok\n");
  return 0;
}
