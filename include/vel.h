/*
 * vel.h - the host utility library: memory pools, files under the data root,
 * background loads, diagnostics, performance buckets and system information.
 *
 * Every text the library writes goes through one output sink (VelSetOutputSink):
 * channel 0 log, 1 trace, 2 debugger output, 3 display reports. With no sink,
 * reports and log lines go to standard error and trace and debugger output are
 * dropped. DisplayAssert, DisplayHalt and DisplayError end the process with exit
 * status 255 after their report; DisplayWarning returns. Before the process
 * ends, the fatal hook (VelSetFatalHook) gets the report: once, on the failing
 * thread, after the sink. It lets a program save or flush its own log; the
 * process ends when it returns, and a failure inside the hook ends it at once.
 *
 * The sink receives one text per call without a trailing newline (the default
 * writer adds it); calls into the sink are serialised by a lock, so a sink need
 * not be thread-safe itself (it may call the library again from the same thread).
 *
 * Each export X is also exported as _Vel_X, the entry point the other libraries
 * call, so that a program's own function named X is never called in its place.
 * Programs call the plain names.
 */
#ifndef VEL_H
#define VEL_H

#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef KOCMP_BASIC_TYPES
#define KOCMP_BASIC_TYPES
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int32_t BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#endif

#define VEL_API __attribute__((visibility("default")))
#define VEL_NORETURN __attribute__((noreturn))

/* ---- memory ------------------------------------------------------------ */
typedef struct VELPOOL *HKOPOOL;   /* NULL is the default pool */

VEL_API void *KoAlloc(DWORD dwBytes, const char *pszFile, int32_t nLine, DWORD dwFlags);       /* never NULL */
VEL_API void KoFree(void *pBlock, const char *pszFile, int32_t nLine, DWORD dwFlags);          /* NULL is ignored */
VEL_API void *KoAllocPool(HKOPOOL hPool, DWORD dwBytes, const char *pszFile, int32_t nLine, DWORD dwFlags);
VEL_API void KoFreePool(HKOPOOL hPool, void *pBlock, const char *pszFile, int32_t nLine, DWORD dwFlags);
VEL_API DWORD KoPoolGetMemSize(const void *pBlock);                     /* exact size asked for */
VEL_API HKOPOOL KoPoolCreate(const char *pszName);                      /* a new counted pool */
VEL_API void KoPoolDestroy(HKOPOOL hPool);                              /* releases what is left */
VEL_API uint64_t KoPoolGetAllocated(HKOPOOL hPool);                     /* bytes in use in a pool */
VEL_API uint64_t KoPoolGetBlockCount(HKOPOOL hPool);                    /* blocks in use in a pool */
#define VEL_ALLOC_CLEAR 0x8u    /* KoAlloc / KoAllocPool flag: clear the block */

/* ---- output and diagnostics -------------------------------------------- */
enum { VEL_CHANNEL_LOG = 0, VEL_CHANNEL_TRACE = 1, VEL_CHANNEL_DEBUG = 2, VEL_CHANNEL_REPORT = 3 };
typedef void (*VELOUTPUTSINK)(int32_t nChannel, const char *pszText);
VEL_API void VelSetOutputSink(VELOUTPUTSINK pfnSink);                   /* NULL restores the default */
typedef void (*VELFATALHOOK)(const char *pszReport);
/* Called once, on the failing thread, with the report, after the output sink,
 * before _exit(255); NULL (the default) calls nothing. */
VEL_API void VelSetFatalHook(VELFATALHOOK pfnHook);

VEL_API VEL_NORETURN void DisplayAssert(const char *pszExpression, const char *pszFile, int32_t nLine);
VEL_API VEL_NORETURN void DisplayHalt(const char *pszMessage, const char *pszFile, int32_t nLine);
VEL_API VEL_NORETURN void DisplayError(int32_t nType, const char *pszMessage, const char *pszFile, int32_t nLine);
VEL_API void DisplayWarning(const char *pszMessage, const char *pszFile, int32_t nLine);
VEL_API void LogMessage(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));
VEL_API void Trace(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));
VEL_API void VelDebugOutput(const char *pszText);                       /* debugger output, channel 2 */
VEL_API char *csprintf(char *pszBuffer, const char *pszFormat, ...) __attribute__((format(printf, 2, 3)));

/* ---- files under the data root ----------------------------------------- */
/* Names are relative to the data root; '\' and '/' both separate components and
 * each component matches without regard to case. Absolute names and names with a
 * ".." component are not found. Links are followed while they stay in the root: a
 * relative target never above the root, an absolute one only when it names, as
 * written, a place under the root's own path. An open reads a file inside the
 * root or fails, even while the tree changes. */
typedef struct VELFILE *HVELFILE;
VEL_API void VelSetDataRoot(const char *pszDir);        /* default: $KOCMP_DATA_ROOT, else "." */
VEL_API const char *VelGetDataRoot(void);
VEL_API BOOL VelResolvePath(const char *pszName, char *pszOut, DWORD dwCapacity); /* root + names found, if found */
VEL_API DWORD VelGetLastError(void);                    /* of this thread: 0, 2 not found, 5 denied, ... */
VEL_API BOOL FOpenFile(const char *pszName, HVELFILE *phFile);
/* TRUE when the read succeeded; *pdwRead may be short of dwBytes at the end of the file. */
VEL_API BOOL FReadFile(HVELFILE hFile, void *pDest, DWORD dwBytes, DWORD *pdwRead, void *p0, void *p1, void *p2);
VEL_API DWORD FGetFileSize(HVELFILE hFile, DWORD *pdwHigh);              /* 0 is failure */
/* Method 0 from the start, 1 from the current position, 2 from the end. Without
 * pnHigh the new position must be below 0xFFFFFFFF; with it the distance and the
 * result are 64-bit (then 0xFFFFFFFF is a failure only when VelGetLastError() != 0).
 * A negative position fails and leaves the position alone. */
VEL_API DWORD FSetFilePointer(HVELFILE hFile, int32_t nDistance, int32_t *pnHigh, DWORD dwMethod); /* 0xFFFFFFFF failure */
VEL_API void FCloseFile(HVELFILE hFile);
VEL_API const char *FGetFileName(HVELFILE hFile);       /* the name it was opened by */

/* ---- background loads ---------------------------------------------------- */
/* Completion record. The loader keeps its own copy; after the read it calls
 * pfnCallback(bytes, count, &copy) on the loading thread (or before
 * AsyncDataLoadFileEx returns, for a load with the background flag 0). When the
 * callback leaves pDecoded set, the load's buffer becomes pDecoded
 * (dwDecodedSize bytes, allocated from the load's pool, released by
 * AsyncDataFree) and the bytes read are released at once; when it leaves
 * pDecoded NULL the load keeps the bytes read. When the read fails the load has no
 * buffer and no call is made. Loads run one at a time, in the order they were
 * made. AsyncDataLoadFileEx returns NULL when the file is not found or the bytes
 * asked for lie past its end. */
typedef struct ASYNCRECORD {
  BOOL (*pfnCallback)(void *pData, DWORD dwBytes, struct ASYNCRECORD *ptRecord);
  void *pCelData;
  void *ptGfxBlock;
  DWORD dwFirstDir;
  DWORD dwNumDirs;
  void *pDecoded;
  DWORD dwDecodedSize;
} ASYNCRECORD;

typedef struct VELASYNC *HASYNC;
VEL_API HASYNC AsyncDataLoadFileEx(HKOPOOL hPool, const char *pszName, BOOL bBackground, DWORD dwOffset,
                                   DWORD dwBytes, DWORD dwReserved, const ASYNCRECORD *ptRecord,
                                   int32_t nPriority, const char *pszFile, int32_t nLine);
VEL_API BOOL AsyncDataTestLoaded(HASYNC hAsync);        /* non-zero once read and called back */
VEL_API void AsyncDataWait(HASYNC hAsync);              /* blocks until AsyncDataTestLoaded */
/* Waits at most dwMilliseconds; TRUE once loaded (FALSE on the loading thread
 * for a load not yet done). */
VEL_API BOOL AsyncDataWaitFor(HASYNC hAsync, DWORD dwMilliseconds);
/* Both wait for an unfinished load (on the loading thread they do not wait and
 * give NULL / 0 for it). */
VEL_API void *AsyncDataGetBuffer(HASYNC hAsync);        /* NULL when the read failed */
VEL_API DWORD AsyncDataGetBufferSize(HASYNC hAsync);
/* A queued load is dropped; a read under way stops at its next megabyte and is
 * waited for; a completion call under way finishes and the load is then released
 * by the loading thread (AsyncDataFree does not wait for the call). */
VEL_API void AsyncDataFree(HASYNC hAsync);              /* safe while the load still runs */

/* ---- performance buckets -------------------------------------------------- */
/* Word 0 holds the bucket's id once made (0 before), word 1 its first entry id. */
typedef struct PERFBUCKET { DWORD dwBucket; DWORD dwEntry; } PERFBUCKET;
VEL_API void PerfCountNewBucket(PERFBUCKET *ptBucket, DWORD dwNumEntries, DWORD dwFlags,
                                const char *pszName, const char *pszEntryName);
VEL_API void PerfCountStart(PERFBUCKET *ptBucket);
VEL_API void PerfCountEnd(PERFBUCKET *ptBucket);
VEL_API void PerfCountEntry(PERFBUCKET *ptBucket, DWORD dwEntry);
/* Timed spans and total nanoseconds of the bucket named pszName; FALSE if unknown. */
VEL_API BOOL PerfCountGetTotals(const char *pszName, uint64_t *pqwSpans, uint64_t *pqwNanoseconds);
/* Events counted by PerfCountEntry for entry dwEntry of the bucket named pszName (0 if unknown). */
VEL_API uint64_t PerfCountGetEntryCount(const char *pszName, DWORD dwEntry);

/* ---- time ----------------------------------------------------------------- */
/* Milliseconds of the monotonic clock (since boot), as 32 bits that wrap. */
VEL_API DWORD VelGetTickCount(void);

/* ---- system information --------------------------------------------------- */
typedef struct VELSYSINFO {
  DWORD dwSize;            /* bytes of this record */
  DWORD dwNumProcessors;
  DWORD dwPageSize;
  DWORD dwProcessorType;
  DWORD dwTotalMemory;     /* field 4: physical memory in bytes, saturated to 32 bits */
  DWORD dwAvailableMemory; /* saturated to 32 bits */
} VELSYSINFO;
VEL_API const VELSYSINFO *VelGetSystemInfo(void);

VEL_API extern const DWORD gdwBitMasks[32];              /* word n has only bit n set */

#ifdef __cplusplus
}
#endif
#endif /* VEL_H */
