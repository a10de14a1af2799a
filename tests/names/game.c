/* A game's own module: functions that happen to share names with host
 * library exports, with other signatures. The library must never call them. */
#include <stdio.h>

int g_nGameCalls = 0;

void LogMessage(int nLevel) { g_nGameCalls += 1 + 0 * nLevel; }
int Trace(int a, int b) { ++g_nGameCalls; return a + b; }
double DisplayWarning(double x) { ++g_nGameCalls; return x * 2; }
int DisplayError(void) { ++g_nGameCalls; return 0; }
int csprintf(void) { ++g_nGameCalls; return 1; }
long FOpenFile(long n) { ++g_nGameCalls; return n + 1; }
int FReadFile(const char *psz) { ++g_nGameCalls; return psz ? 1 : 0; }
void FCloseFile(int n) { g_nGameCalls += 1 + 0 * n; }
int FGetFileSize(void) { ++g_nGameCalls; return -1; }
int VelGetLastError(int n) { ++g_nGameCalls; return n; }
char KoAllocPool(char c) { ++g_nGameCalls; return c; }
int KoFreePool(int n) { ++g_nGameCalls; return n; }

/* The game's own calls still reach its own functions. */
int GameCallsOwnFunctions(void) {
  int nBefore = g_nGameCalls;
  LogMessage(3);
  if (Trace(2, 3) != 5 || DisplayWarning(1.5) != 3.0 || FOpenFile(41) != 42 || VelGetLastError(7) != 7) return 0;
  return g_nGameCalls == nBefore + 5;
}
