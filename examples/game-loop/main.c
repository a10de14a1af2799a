/*
 * game-loop: the smallest game that draws with kocmp. Copy it to start.
 *
 *   game-loop [--loader-thread] DATA_ROOT [FRAMES]
 *
 * DATA_ROOT holds the game's files by their game paths (`kocmp demo -o DIR`
 * makes a sample set in DIR/data). The program sets up the caches, lays out a
 * room of floor and wall tiles, and each frame, inside a sprite cache frame,
 * validates its units through the sprite cache, sorts them by depth and draws
 * them back to front with their shadows into an 8-bit surface, which it shows
 * through the palette with SDL2. With --loader-thread a second thread
 * requests each unit's sprite ahead of its use, as a game's loader thread
 * would, while the main thread validates and draws. With FRAMES it stops after
 * that many frames (run it with SDL_VIDEODRIVER=dummy to need no display);
 * without, Escape quits. At the end it shuts down as a game must, checking
 * that nothing was left behind.
 *
 * The two-thread pattern: every sprite cache call, from either thread, is
 * made under one lock (sgtCacheLock); drawing is not. The cels the main thread
 * validated stay valid while it draws them outside the lock because it
 * validates and draws between KoCMPSpriteCacheBeginFrame and
 * KoCMPSpriteCacheEndFrame: no block that served a cel in the frame is given
 * back before EndFrame, whichever thread's request makes room meanwhile.
 */
#include <SDL.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kocmp.h"

enum { SCREEN_W = 640, SCREEN_H = 440, ROOM = 4, ORIGIN_X = 240, ORIGIN_Y = 110 };
enum { TILE_HALF_W = 80, TILE_HALF_H = 40, RIGHT_WALL_X = 64 }; /* the sample set's right walls start 64 in */
#define TILE_PROJECT "DATA\\GLOBAL\\TILES\\DEMO.KT"
#define TURN (2 * 3.14159265358979323846)

typedef struct Unit {
  CELCONTEXT tContext;
  double u, v;          /* position on the floor, in tiles */
  DWORD dwDirection;    /* game direction, 0 to 63 */
  DWORD dwFrames;       /* cels per direction */
  BOOL bBackground;     /* players and monsters load in the background */
  const BYTE *pbRemap;  /* a colour table of the palette record, or NULL */
} Unit;

static BYTE sgabSurface[SCREEN_W * SCREEN_H];
static Uint32 sgadwPixels[SCREEN_W * SCREEN_H];

static int sScreenX(double u, double v) { return (int)lround(ORIGIN_X + TILE_HALF_W + (u - v) * TILE_HALF_W); }
static int sScreenY(double u, double v) { return (int)lround(ORIGIN_Y + (u + v) * TILE_HALF_H); }

static void sSetUnit(Unit *pt, int32_t nTOU, int32_t nClass, int32_t nMode, const char *apszCodes[5], DWORD dwFrames) {
  memset(pt, 0, sizeof *pt);
  pt->tContext.tUnitInfo.nTOU = nTOU;
  pt->tContext.tUnitInfo.nClass = nClass;
  pt->tContext.tUnitInfo.nMode = nMode;
  for (int i = 0; i < 5; i++) strncpy(pt->tContext.tUnitInfo.aszCodes[i], apszCodes[i], 3);
  pt->dwFrames = dwFrames;
  pt->bBackground = nTOU == UNIT_PLAYER || nTOU == UNIT_MONSTER;
}

/* Every sprite cache call of either thread is made under this lock. */
static pthread_mutex_t sgtCacheLock = PTHREAD_MUTEX_INITIALIZER;

/* The unit's cel this frame, or NULL while its sprite is still loading. The
 * cache may rewrite dwDirection (a stand-in while a direction block loads),
 * so it is set again before every call. With a loader thread the requests are
 * its job; without, the main thread requests before it validates. The caller
 * holds sgtCacheLock. */
static CEL *sUnitCel(Unit *pt, DWORD dwFrame, int bLoaderThread) {
  CELCONTEXT *c = &pt->tContext;
  c->dwCel = dwFrame % pt->dwFrames;
  if (pt->bBackground) {
    if (!bLoaderThread) {
      c->dwDirection = pt->dwDirection;
      KoCMPSpriteRequest(c); /* starts a background load; cheap once cached */
    }
    c->dwDirection = pt->dwDirection;
    if (!KoCMPSpriteValidate(c, TRUE, TRUE)) return NULL; /* not in yet (never fills hCel): skip it this frame */
  }
  c->dwDirection = pt->dwDirection;
  if (!KoCMPSpriteValidate(c, FALSE, TRUE)) return NULL; /* its file is missing */
  return c->hCel;
}

/* The loader thread: requests, a few times a frame, the sprite each unit will
 * face next, through contexts of its own (a context is the caller's record:
 * two threads never share one). */
typedef struct Loader {
  pthread_mutex_t tLock;
  int bStop;
  DWORD adwDirection[4]; /* what the main thread will ask for, set under tLock */
  CELCONTEXT atContext[4];
  int nUnits;
} Loader;

static void *sLoaderMain(void *pv) {
  Loader *ptLoader = (Loader *)pv;
  for (;;) {
    pthread_mutex_lock(&ptLoader->tLock);
    int bStop = ptLoader->bStop;
    DWORD adwDirection[4];
    memcpy(adwDirection, ptLoader->adwDirection, sizeof adwDirection);
    pthread_mutex_unlock(&ptLoader->tLock);
    if (bStop) break;
    for (int k = 0; k < ptLoader->nUnits; k++) {
      CELCONTEXT *c = &ptLoader->atContext[k];
      pthread_mutex_lock(&sgtCacheLock);
      c->dwDirection = adwDirection[k];
      KoCMPSpriteRequest(c);
      pthread_mutex_unlock(&sgtCacheLock);
    }
    SDL_Delay(2);
  }
  return NULL;
}

/* One tile by its handle, its box's top-left corner at (x, y). Floors lie in a
 * 160 x 80 box; wall blocks stand on the box's middle row, offsets upward. */
static void sDrawTile(void *hTile, int x, int y) {
  if (!KoCMPTileValidate(hTile, 0, 0)) return; /* reads the tile's pixels on first use */
  const TILECOMP *ptComps = (const TILECOMP *)TileGetSubTiles(hTile);
  for (int32_t k = 0; k < ((TILE *)hTile)->nCompCount; k++) {
    const BYTE *pbData = TileGetSubTileData(hTile, k);
    if (!pbData) continue;
    const TILECOMP *t = &ptComps[k];
    int ty = (t->wFlags & TILECOMP_WALLBLOCK) ? y + TILE_HALF_H - t->wOffsetY : y + t->wOffsetY;
    TileDrawSubTile(t, pbData, sgabSurface, SCREEN_W, SCREEN_H, SCREEN_W, x + t->wOffsetX, ty);
  }
}

/* A tile of the type, style and sequence, chosen by rarity. */
static void *sPickTile(TILELIBRARY *ptLibrary, int32_t nType, int32_t nStyle, unsigned *pnSeed) {
  void *ahTiles[16];
  int32_t n = TileLibraryGetTiles(ptLibrary, nType, nStyle, 0, ahTiles, 16), nTotal = 0;
  for (int32_t i = 0; i < n; i++) nTotal += TileGetRarity(ahTiles[i]) > 0 ? TileGetRarity(ahTiles[i]) : 1;
  if (!n) return NULL;
  *pnSeed = *pnSeed * 1103515245u + 12345u;
  int32_t nPick = (int32_t)((*pnSeed >> 8) % (unsigned)nTotal);
  for (int32_t i = 0; i < n; i++) {
    nPick -= TileGetRarity(ahTiles[i]) > 0 ? TileGetRarity(ahTiles[i]) : 1;
    if (nPick < 0) return ahTiles[i];
  }
  return ahTiles[n - 1];
}

static int sByDepth(const void *a, const void *b) {
  const Unit *x = *(const Unit *const *)a, *y = *(const Unit *const *)b;
  double d = (x->u + x->v) - (y->u + y->v);
  return d < 0 ? -1 : d > 0;
}

static KoPalette *sLoadPalette(const char *pszName) { /* 768 bytes: blue, green, red a colour */
  HVELFILE hFile;
  BYTE ab[768];
  DWORD dwRead = 0;
  KOPALENTRY atEntries[256];
  if (!FOpenFile(pszName, &hFile)) return NULL;
  BOOL bRead = FReadFile(hFile, ab, sizeof ab, &dwRead, NULL, NULL, NULL);
  FCloseFile(hFile);
  if (!bRead || dwRead != sizeof ab) return NULL;
  for (int i = 0; i < 256; i++) {
    atEntries[i].bRed = ab[3 * i + 2], atEntries[i].bGreen = ab[3 * i + 1], atEntries[i].bBlue = ab[3 * i];
    atEntries[i].bUnused = 0;
  }
  return CreateKoPalette(atEntries);
}

int main(int argc, char **argv) {
  int bLoaderThread = argc > 1 && strcmp(argv[1], "--loader-thread") == 0;
  argc -= bLoaderThread, argv += bLoaderThread;
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: game-loop [--loader-thread] DATA_ROOT [FRAMES]\n");
    return 2;
  }
  long nFrames = argc == 3 ? strtol(argv[2], NULL, 10) : -1;
  VelSetDataRoot(argv[1]);

  /* Set-up: palette record, sprite cache, tile cache, the room's tiles. */
  KoPalette *pPalette = sLoadPalette("DATA\\GLOBAL\\PALETTE\\demo.pal");
  if (!pPalette) {
    fprintf(stderr, "game-loop: no palette under %s\n", argv[1]);
    return 1;
  }
  BYTE bShadow = (BYTE)(1 + GetClosestColor(pPalette->tEntries + 1, 255, 0, 0, 0));
  HKOPOOL hSpritePool = KoPoolCreate("sprites"), hTilePool = KoPoolCreate("tiles");
  KoCMPSpriteCacheInit(hSpritePool, 16u << 20, 256u << 10, 0);
  KoCMPTileCacheInit(hTilePool, 4u << 20);
  TILELIBRARY tLibrary;
  memset(&tLibrary, 0, sizeof tLibrary);
  void *ahFloor[ROOM][ROOM], *hLeftWall = NULL, *hRightWall = NULL;
  unsigned nSeed = 7;
  int bRoom = TileLibraryAddProject(&tLibrary, TILE_PROJECT) != NULL;
  for (int i = 0; bRoom && i < ROOM; i++)
    for (int j = 0; j < ROOM; j++) bRoom = (ahFloor[i][j] = sPickTile(&tLibrary, 0, 0, &nSeed)) != NULL;
  if (bRoom) hLeftWall = sPickTile(&tLibrary, 1, 0, &nSeed), hRightWall = sPickTile(&tLibrary, 2, 0, &nSeed);

  Unit atUnits[4];
  const char *apszHero[5] = {"HR", "WL", "LIT", "HTH", "A"}, *apszSlime[5] = {"SL", "WL", "GRN", "HTH", "A"};
  const char *apszRed[5] = {"SL", "NU", "RED", "HTH", "A"}, *apszBrazier[5] = {"BZ", "ON", "", "", ""};
  sSetUnit(&atUnits[0], UNIT_PLAYER, 0, 2, apszHero, 8);
  atUnits[0].tContext.tUnitInfo.bFlags = UNITINFOFLAG_PRELOAD; /* load the second direction block too */
  sSetUnit(&atUnits[1], UNIT_MONSTER, 100, 1, apszSlime, 8);
  atUnits[1].u = 3.2, atUnits[1].v = 0.8;
  sSetUnit(&atUnits[2], UNIT_MONSTER, 242, 1, apszRed, 8);
  atUnits[2].u = 0.9, atUnits[2].v = 3.1;
  atUnits[2].pbRemap = pPalette->bColorTables[8]; /* the same slime, its hue turned by 120 degrees */
  sSetUnit(&atUnits[3], UNIT_OBJECT, 342, 0, apszBrazier, 4);
  atUnits[3].u = 0.6, atUnits[3].v = 0.6;

  /* The loader thread requests the units that load in the background. */
  Loader tLoader;
  memset(&tLoader, 0, sizeof tLoader);
  pthread_mutex_init(&tLoader.tLock, NULL);
  for (int k = 0; k < 4; k++)
    if (atUnits[k].bBackground) tLoader.atContext[tLoader.nUnits++] = atUnits[k].tContext;
  pthread_t tLoaderThread;
  if (bLoaderThread && pthread_create(&tLoaderThread, NULL, sLoaderMain, &tLoader) != 0) {
    fprintf(stderr, "game-loop: no loader thread\n");
    return 1;
  }

  int nStatus = 0;
  if (!bRoom || SDL_Init(SDL_INIT_VIDEO) != 0) {
    fprintf(stderr, "game-loop: %s\n", bRoom ? SDL_GetError() : "no tile project " TILE_PROJECT);
    nStatus = 1;
  }
  SDL_Window *pWindow = NULL;
  SDL_Renderer *pRenderer = NULL;
  SDL_Texture *pTexture = NULL;
  if (!nStatus) {
    pWindow = SDL_CreateWindow("game-loop", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, SCREEN_W, SCREEN_H, 0);
    pRenderer = pWindow ? SDL_CreateRenderer(pWindow, -1, 0) : NULL;
    pTexture = pRenderer ? SDL_CreateTexture(pRenderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                             SCREEN_W, SCREEN_H) : NULL;
    if (!pTexture) fprintf(stderr, "game-loop: %s\n", SDL_GetError()), nStatus = 1;
  }
  Uint32 adwColors[256];
  for (int i = 0; i < 256; i++)
    adwColors[i] = 0xFF000000u | (Uint32)pPalette->tEntries[i].bRed << 16 | (Uint32)pPalette->tEntries[i].bGreen << 8 |
                   pPalette->tEntries[i].bBlue;

  /* The loop: move, draw the room back to front, then the units by depth. */
  DWORD dwFrame = 0;
  for (; !nStatus && (nFrames < 0 || dwFrame < (DWORD)nFrames); dwFrame++) {
    SDL_Event e;
    int bQuit = 0;
    while (SDL_PollEvent(&e))
      bQuit |= e.type == SDL_QUIT || (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE);
    if (bQuit) break;
    double a = dwFrame * 0.05;
    atUnits[0].u = 2 + 1.2 * cos(a), atUnits[0].v = 2 + 1.2 * sin(a);
    double dx = sScreenX(-sin(a), cos(a)) - sScreenX(0, 0), dy = sScreenY(-sin(a), cos(a)) - sScreenY(0, 0);
    atUnits[0].dwDirection = (DWORD)(((long)lround(atan2(dx, 2 * dy) / TURN * 64) % 64 + 64) % 64);
    for (int k = 1; k < 3; k++) { /* the slimes face the hero */
      dx = sScreenX(atUnits[0].u, atUnits[0].v) - sScreenX(atUnits[k].u, atUnits[k].v);
      dy = sScreenY(atUnits[0].u, atUnits[0].v) - sScreenY(atUnits[k].u, atUnits[k].v);
      atUnits[k].dwDirection = (DWORD)(((long)lround(atan2(dx, 2 * dy) / TURN * 64) % 64 + 64) % 64);
    }

    memset(sgabSurface, 1, sizeof sgabSurface);
    KoCMPTileCacheBeginFrame(); /* the sub-tiles validated this frame stay in until EndFrame */
    for (int s = 0; s <= 2 * (ROOM - 1); s++)
      for (int i = 0; i < ROOM; i++)
        if (s - i >= 0 && s - i < ROOM)
          sDrawTile(ahFloor[i][s - i], ORIGIN_X + (i - (s - i)) * TILE_HALF_W, ORIGIN_Y + s * TILE_HALF_H);
    for (int k = 0; k < ROOM; k++) {
      if (hLeftWall) sDrawTile(hLeftWall, ORIGIN_X - k * TILE_HALF_W, ORIGIN_Y + k * TILE_HALF_H);
      if (hRightWall) sDrawTile(hRightWall, ORIGIN_X + k * TILE_HALF_W + RIGHT_WALL_X, ORIGIN_Y + k * TILE_HALF_H);
    }
    KoCMPTileCacheEndFrame();
    if (bLoaderThread) { /* what the loader should have in ahead of the next frames */
      pthread_mutex_lock(&tLoader.tLock);
      for (int k = 0, n = 0; k < 4; k++)
        if (atUnits[k].bBackground) tLoader.adwDirection[n++] = atUnits[k].dwDirection;
      pthread_mutex_unlock(&tLoader.tLock);
    }

    /* A frame of the sprite cache: every cel validated in it stays valid until
     * EndFrame, so the units are validated first, then sorted by depth and
     * drawn outside the lock while the loader thread goes on requesting. */
    Unit *aptDrawn[4];
    int nDrawn = 0;
    pthread_mutex_lock(&sgtCacheLock);
    KoCMPSpriteCacheBeginFrame();
    for (int k = 0; k < 4; k++)
      if (sUnitCel(&atUnits[k], dwFrame / 3, bLoaderThread)) aptDrawn[nDrawn++] = &atUnits[k];
    pthread_mutex_unlock(&sgtCacheLock);
    qsort(aptDrawn, (size_t)nDrawn, sizeof aptDrawn[0], sByDepth);
    for (int k = 0; k < nDrawn; k++) {
      Unit *pt = aptDrawn[k];
      int x = sScreenX(pt->u, pt->v), y = sScreenY(pt->u, pt->v);
      /* Half of what lies beneath shows through the shadow: the palette's black through bAlphaTables[1]. */
      CelDrawShadow(&pt->tContext, x, y, 0, SCREEN_W, sgabSurface, SCREEN_H, SCREEN_W, pPalette->bAlphaTables[1], bShadow);
      CelDraw(&pt->tContext, x, y, 0, SCREEN_W, sgabSurface, SCREEN_H, SCREEN_W, pt->pbRemap, NULL, NULL);
    }
    pthread_mutex_lock(&sgtCacheLock);
    KoCMPSpriteCacheEndFrame(); /* the cache trims to its limit here */
    pthread_mutex_unlock(&sgtCacheLock);

    for (int i = 0; i < SCREEN_W * SCREEN_H; i++) sgadwPixels[i] = adwColors[sgabSurface[i]];
    SDL_UpdateTexture(pTexture, NULL, sgadwPixels, SCREEN_W * 4);
    SDL_RenderCopy(pRenderer, pTexture, NULL, NULL);
    SDL_RenderPresent(pRenderer);
    if (nFrames < 0) SDL_Delay(33);
  }

  /* Shut down: the loader thread first, then the loads still on their way,
   * then the caches, then the check that every per-cel hardware record went
   * back (it halts with a report). */
  if (bLoaderThread) {
    pthread_mutex_lock(&tLoader.tLock);
    tLoader.bStop = 1;
    pthread_mutex_unlock(&tLoader.tLock);
    pthread_join(tLoaderThread, NULL);
  }
  pthread_mutex_destroy(&tLoader.tLock);
  while (KoCMPSpriteNumAsyncLoads()) SDL_Delay(1);
  KoCMPSpriteCacheDestroy(TRUE);
  KoCMPTileCacheDestroy(TRUE); /* frees the loaded tile projects too */
  CelCheckHardwareMemory();
  if (KoPoolGetAllocated(hSpritePool) || KoPoolGetAllocated(hTilePool)) {
    fprintf(stderr, "game-loop: the caches left memory behind\n");
    nStatus = 1;
  }
  KoPoolDestroy(hSpritePool);
  KoPoolDestroy(hTilePool);
  DestroyKoPalette(pPalette);
  if (pTexture) SDL_DestroyTexture(pTexture);
  if (pRenderer) SDL_DestroyRenderer(pRenderer);
  if (pWindow) SDL_DestroyWindow(pWindow);
  SDL_Quit();
  if (!nStatus) printf("game-loop: %u frames%s, shut down cleanly\n", (unsigned)dwFrame, bLoaderThread ? " with a loader thread" : "");
  return nStatus;
}
