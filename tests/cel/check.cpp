// The stored cel file checker and the size-taking transforms: damaged and
// hostile images give FALSE with a reason naming the field and its value, and
// the process goes on; sound images pass and then work with the trusting calls.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cel/CelTestUtil.h"
#include "common/CheckerCases.h"
#include "kocmp.h"

namespace {

using BYTES = std::vector<BYTE>;


// A stored file of 1 direction and 2 cels, by hand:
//   0  header: version 6, flags 1, format 0, colour 0, 1 direction, 2 cels
//   24 slots 32 and 71
//   32 cel 0: 2 x 1, control {0x02, 5, 6, 0x80} (4 bytes), 3 spare: 39 bytes
//   71 cel 1: 1 x 2 at (-1, 3), control {0x81, 0x80, 0x01, 7, 0x80} (5 bytes), 3 spare: 40 bytes
//   111 end
constexpr size_t CEL0 = 32, CEL1 = 71, FILEBYTES = 111;
// The damage table quotes these offsets and sizes in its expected texts, such as 71, 72 and 111,
// so any change to the layout has to be carried into those strings as well.
BYTES sSound() {
  BYTES v(FILEBYTES, 0);
  // Eight DWORDs run straight from the header into the slot table: six header fields fill bytes 0
  // to 23, then the two record offsets land at 24 and 28.
  const DWORD adwHead[] = {6, 1, 0, 0, 1, 2, CEL0, CEL1};
  for (int i = 0; i < 8; ++i) Put32(v, 4 * i, adwHead[i]);
  // Field order inside a stored cel head, by byte: +4 width, +8 height, +12 x offset, +16 y
  // offset, +20 dwDataSize, +28 dwControlSize. The damage cases poke the same positions.
  const DWORD adwCel0[] = {0, 2, 1, 0, 0, 0, 0, 4};
  const DWORD adwCel1[] = {0, 1, 2, (DWORD)-1, 3, 0, 0, 5};
  for (int i = 0; i < 8; ++i) Put32(v, CEL0 + 4 * i, adwCel0[i]), Put32(v, CEL1 + 4 * i, adwCel1[i]);
  const BYTE abCtl0[] = {0x02, 5, 6, 0x80}, abCtl1[] = {0x81, 0x80, 0x01, 7, 0x80};
  std::copy(std::begin(abCtl0), std::end(abCtl0), v.begin() + CEL0 + 32);
  std::copy(std::begin(abCtl1), std::end(abCtl1), v.begin() + CEL1 + 32);
  return v;
}

// 70 bytes: two slots naming the one record at 32 (1 x 1, control {0x01, 9, 0x80}).
BYTES sShared() {
  BYTES v(70, 0);
  // Sixteen DWORDs cover the header, both slots and the whole cel head, so the control bytes begin
  // at 64. With 3 of them and 3 spare the record ends at 70, the number the rejection texts name.
  const DWORD adw[] = {6, 1, 0, 0, 1, 2, 32, 32, 0, 1, 1, 0, 0, 0, 0, 3};
  for (int i = 0; i < 16; ++i) Put32(v, 4 * i, adw[i]);
  v[64] = 0x01, v[65] = 9, v[66] = 0x80;
  return v;
}

// Stored 24-bit file of 1 direction and 2 cels: 2 x 1 pixels at 32, 1 x 2 at 73.
BYTES s24Bit() {
  // Each record takes 41 bytes: a 32-byte head, 6 bytes of pixels and 3 spare. The second one
  // therefore starts at 24 + 8 + 41 = 73.
  BYTES w(24 + 8 + 41 + 41, 0);
  const DWORD adw[] = {6, 5, 0, 0, 1, 2, 32, 73};
  for (int i = 0; i < 8; ++i) Put32(w, 4 * i, adw[i]);
  const DWORD adwCel0[] = {0, 2, 1, 0, 0, 0, 0, 6}, adwCel1[] = {0, 1, 2, 0, 0, 0, 0, 6};
  for (int i = 0; i < 8; ++i) Put32(w, 32 + 4 * i, adwCel0[i]), Put32(w, 73 + 4 * i, adwCel1[i]);
  // The two cels get distinct byte ranges, 10 to 15 and 20 to 25, so that a read of the wrong
  // frame shows up in the raw data test.
  for (int i = 0; i < 6; ++i) w[32 + 32 + i] = (BYTE)(10 + i), w[73 + 32 + i] = (BYTE)(20 + i);
  return w;
}

// An accepted image gives "TRUE:" with the reason appended, a refused one gives the bare reason.
// One string comparison thus checks both the result and that a pass leaves no reason behind.
std::string sWhy(const BYTES &v) { return CheckerWhy(KoCMPCheckCelFile, v); }

TEST(CelCheck, SoundImagesPass) {
  EXPECT_EQ(sWhy(sSound()), "TRUE:");
  BYTES v = sSound();
  Put32(v, 8, 1);  // format 1: its pixel bytes are read by no operation
  // Under format 0 this byte would be a literal run of 127 in 4 bytes of control data and would be
  // refused. Passing here shows that the line walk is skipped for format 1.
  v[CEL0 + 32] = 0x7F;
  EXPECT_EQ(sWhy(v), "TRUE:");
  // 24-bit: 2 x 1 x 3 = 6 and 1 x 2 x 3 = 6 bytes of pixels, records at 32 and 73.
  EXPECT_EQ(sWhy(s24Bit()), "TRUE:");
  // Files of no directions or no cels hold no slot (the decoder writes such a
  // file for a sprite without directions).
  BYTES e(24, 0);
  Put32(e, 0, 6), Put32(e, 4, 1);
  EXPECT_EQ(sWhy(e), "TRUE:");
  Put32(e, 20, 3);  // no directions of 3 cels
  EXPECT_EQ(sWhy(e), "TRUE:");
  // Either factor being zero makes the slot count zero, so the 24 header bytes are the complete
  // file in all three variants.
  Put32(e, 16, 8), Put32(e, 20, 0);  // 8 directions of no cels
  EXPECT_EQ(sWhy(e), "TRUE:");
  // A gap between records is allowed, and the reason buffer may be absent.
  BYTES g = sSound();
  g.insert(g.begin() + CEL1, 5, 0xEE);
  // The five filler bytes push cel 1 from 71 to 76, so slot 1, stored at byte 28, has to move with
  // it or it would point at the filler.
  Put32(g, 28, CEL1 + 5);
  EXPECT_EQ(sWhy(g), "TRUE:");
  EXPECT_TRUE(KoCMPCheckCelFile(g.data(), g.size(), nullptr, 0));
}

// Each case changes one thing in the sound image, so the expected text also pins which check
// reports first when a change upsets several. A cel width of 8193, for instance, must be reported
// as a side above 8192.
TEST(CelCheck, DamagedImagesNameTheFieldAndValue) {
  // Many cases sit right at a limit. 22 slots end at 24 + 88 = 112, one byte past 111, while 21
  // would end at 108. A control size of 6 in cel 1 ends at 71 + 32 + 6 + 3 = 112. The control size
  // 0xFFFFFFFF guards the arithmetic: summed in 32 bits the end would wrap to 105 and look valid,
  // but the true end is 4294967401, which is 4294967290 past the data.
  const DAMAGECASE atCases[] = {
      {"empty", [](BYTES &v) { v.clear(); }, "0 bytes: shorter than the 24-byte header"},
      {"short header", [](BYTES &v) { v.resize(23); }, "23 bytes: shorter than the 24-byte header"},
      {"version 5", [](BYTES &v) { Put32(v, 0, 5); }, "dwVersion 5, expected 6"},
      {"built form", [](BYTES &v) { Put32(v, 4, 0); }, "dwFlags 0x0: not a stored file"},
      {"normalized", [](BYTES &v) { Put32(v, 4, 3); }, "dwFlags 0x3: not a stored file"},
      {"format", [](BYTES &v) { Put32(v, 8, 2); }, "format 2: not below 2"},
      {"3 directions", [](BYTES &v) { Put32(v, 16, 3); }, "dwNumDirections 3 is not a power of two up to 64"},
      {"128 directions", [](BYTES &v) { Put32(v, 16, 128); }, "dwNumDirections 128 is not a power of two up to 64"},
      {"slot table too long", [](BYTES &v) { Put32(v, 20, 22); },
       "dwCelsPerDirection 22: slot table of 22 slots runs past the 111 bytes"},
      {"huge cel count", [](BYTES &v) { Put32(v, 20, 0x40000000); },
       "dwCelsPerDirection 1073741824: slot table of 1073741824 slots runs past the 111 bytes"},
      {"slot in the table", [](BYTES &v) { Put32(v, 24, 28); },
       "slot 0: record offset 28 lies inside the header or slot table"},
      {"shared record", [](BYTES &v) { Put32(v, 28, CEL0); },
       "slot 1: record offset 32 lies before the end of slot 0's record at 71"},
      {"overlapping record", [](BYTES &v) { Put32(v, 28, CEL1 - 1); },
       "slot 1: record offset 70 lies before the end of slot 0's record at 71"},
      {"slot past the end", [](BYTES &v) { Put32(v, 28, FILEBYTES); },
       "slot 1: record offset 111 lies past the 111 bytes"},
      {"head past the end", [](BYTES &v) { Put32(v, 28, FILEBYTES - 31); },
       "slot 1: 31 bytes left for a 32-byte cel head"},
      {"control past the end", [](BYTES &v) { Put32(v, CEL1 + 28, 6); },
       "slot 1: record of dwControlSize 6 and dwDataSize 0 runs 1 bytes past the data"},
      {"hardware data past the end", [](BYTES &v) { Put32(v, CEL1 + 20, 1); },
       "slot 1: record of dwControlSize 5 and dwDataSize 1 runs 1 bytes past the data"},
      {"hardware data over the next record", [](BYTES &v) { Put32(v, CEL0 + 20, 1); },
       "slot 1: record offset 71 lies before the end of slot 0's record at 72"},
      {"wrapping control size", [](BYTES &v) { Put32(v, CEL1 + 28, 0xFFFFFFFF); },
       "slot 1: record of dwControlSize 4294967295 and dwDataSize 0 runs 4294967290 bytes past the data"},
      {"wide cel", [](BYTES &v) { Put32(v, CEL0 + 4, 8193); }, "slot 0: dwWidth 8193, dwHeight 1: a side above 8192"},
      {"tall cel", [](BYTES &v) { Put32(v, CEL0 + 8, 9000); }, "slot 0: dwWidth 2, dwHeight 9000: a side above 8192"},
      {"far anchor", [](BYTES &v) { Put32(v, CEL1 + 12, (DWORD)-32769); },
       "slot 1: nOffsetX -32769, nOffsetY 3: beyond 32768"},
      {"line wider than the cel", [](BYTES &v) { Put32(v, CEL0 + 4, 1); }, "slot 0: line 0 is wider than dwWidth 1"},
      {"a line end short", [](BYTES &v) { Put32(v, CEL0 + 8, 2); },
       "slot 0: dwControlSize 4 ends inside line 1 of dwHeight 2"},
      {"bytes after the last line", [](BYTES &v) { Put32(v, CEL1 + 8, 1); },
       "slot 1: dwControlSize 5 holds 3 bytes after the last of dwHeight 1 lines"},
      {"literal past the control data", [](BYTES &v) { v[CEL0 + 32] = 0x05; },
       "slot 0: line 0: literal run of 5 bytes runs past dwControlSize 4"},
      {"24-bit size", [](BYTES &v) { Put32(v, 4, 5); },
       "slot 0: dwControlSize 4 is not 3 x 2 x 1 bytes of 24-bit pixels"},
  };
  ExpectDamageRefused(KoCMPCheckCelFile, sSound(), atCases);
  // Same rule as the shared record case, but with a file whose only record is intact: slot 0 ends
  // at 32 + 32 + 3 + 3 = 70, and slot 1 starts at 32 again.
  EXPECT_EQ(sWhy(sShared()), "slot 1: record offset 32 lies before the end of slot 0's record at 70");
}

TEST(CelCheck, ReasonBufferAndLimitsOfTheCall) {
  char sz[8];
  EXPECT_FALSE(KoCMPCheckCelFile(nullptr, 100, sz, sizeof sz));
  // Seven characters and the terminator fill the 8-byte buffer exactly, so this text arrives
  // whole.
  EXPECT_STREQ(sz, "no data");
  BYTES v = sSound();
  Put32(v, 0, 5);
  EXPECT_FALSE(KoCMPCheckCelFile(v.data(), v.size(), sz, sizeof sz));
  EXPECT_STREQ(sz, "dwVersi");  // cut to the buffer, always terminated
  // A size the 32-bit offsets cannot reach is refused before anything is read past the header.
  char szLong[128];
  // The buffer really holds 111 bytes and only the claimed size is 4 GiB, so trusting that size
  // would read far outside it. The shift needs a 64-bit size_t.
  EXPECT_FALSE(KoCMPCheckCelFile(sSound().data(), (size_t)1 << 32, szLong, sizeof szLong));
  EXPECT_STREQ(szLong, "4294967296 bytes: longer than a cel file's 32-bit offsets reach");
}

// ---- raw data of 24-bit cels ----------------------------------------------------

TEST(CelRawData, CopiesTheCelOfAFrameAndRefusesFramesPastTheFile) {
  const BYTES v = s24Bit();
  const CELFILE *p = (const CELFILE *)v.data();
  BYTE ab[6] = {};
  EXPECT_TRUE(CelGetRawData(p, 0, 1, ab));
  EXPECT_EQ(BYTES(ab, ab + 6), (BYTES{20, 21, 22, 23, 24, 25}));
  const auto exits = ::testing::ExitedWithCode(255);
  // Two is the first frame past the end. The -1 below stops on the same condition, so negative
  // frames must not slip through as small numbers.
  EXPECT_EXIT(CelGetRawData(p, 0, 2, ab), exits, "nFrame < pCelFile->dwCelsPerDirection");
  EXPECT_EXIT(CelGetRawData(p, 0, -1, ab), exits, "nFrame < pCelFile->dwCelsPerDirection");
  // The direction is a game direction, bounded by CELFILE_NUMGAMEDIRECTIONS and not by the single
  // direction this file stores.
  EXPECT_EXIT(CelGetRawData(p, 64, 0, ab), exits, "nGameDirection < CELFILE_NUMGAMEDIRECTIONS");
  EXPECT_EXIT(CelGetRawData(p, -1, 0, ab), exits, "nGameDirection < CELFILE_NUMGAMEDIRECTIONS");
}

// ---- size-taking transforms ----------------------------------------------------

std::string sgLog;
// Other channels are dropped, and each text gets its own newline, so comparing the whole log also
// proves that exactly one message was written.
void sCapture(int32_t nChannel, const char *pszText) {
  if (nChannel == VEL_CHANNEL_LOG) sgLog += pszText, sgLog += '\n';
}

// The copy comes from KoAlloc because the tests release it through CelFileFreeSerialized or
// CelFileFree, which cannot be given a vector's memory.
CELFILE *sInHostMemory(const BYTES &v) {
  CELFILE *p = (CELFILE *)KoAlloc((DWORD)v.size(), __FILE__, __LINE__, 0);
  std::memcpy(p, v.data(), v.size());
  return p;
}

// Log capture lasts for the length of one test: the text is emptied before the sink goes in, and
// the sink is taken out before the hardware memory check runs.
class CelTransformEx : public ::testing::Test {
 protected:
  void SetUp() override {
    sgLog.clear();
    VelSetOutputSink(sCapture);
  }
  void TearDown() override {
    VelSetOutputSink(nullptr);
    CelCheckHardwareMemory();  // every hardware record was released
  }
};

TEST_F(CelTransformEx, NormalizeExRefusesDamagedImagesUntouched) {
  struct CASE {
    const char *pszName;
    BYTES v;
    int32_t nSpecVersion;
    const char *pszLog;
  };
  // Flags 3 are stored (1) plus normalized (2): a second normalization of the same image must be
  // refused.
  BYTES vNormalized = sSound();
  Put32(vNormalized, 4, 3);
  // A version argument of -1 demands no particular version, so those two cases reach the later
  // checks. Asking for 5 refuses an otherwise sound version 6 image.
  const CASE atCases[] = {
      {"shared record", sShared(), -1,
       "Cel file \"s.kc6\" rejected: slot 1: record offset 32 lies before the end of slot 0's record at 70"},
      {"already normalized", vNormalized, -1, "Cel file \"s.kc6\" rejected: dwFlags 0x3: not a stored file"},
      {"other version asked", sSound(), 5, "Cel file \"s.kc6\" rejected: dwVersion 6, expected 5"},
  };
  for (const CASE &c : atCases) {
    sgLog.clear();
    CELFILE *p = sInHostMemory(c.v);
    // The address of sgLog is only a recognizable non-null marker and is never read through. If a
    // refusal stored anything in the output, even null, the comparison below would fail.
    CELFILE *pOut = (CELFILE *)&sgLog;
    EXPECT_FALSE(CelFileNormalizeEx(p, c.v.size(), &pOut, "caller.cpp", 7, c.nSpecVersion, "s.kc6")) << c.pszName;
    EXPECT_EQ(pOut, (CELFILE *)&sgLog) << c.pszName;
    EXPECT_EQ(0, std::memcmp(p, c.v.data(), c.v.size())) << c.pszName;
    EXPECT_EQ(sgLog, std::string(c.pszLog) + "\n") << c.pszName;
    // A refused image still belongs to the caller, who has to release it.
    CelFileFreeSerialized(p);
  }
}

TEST_F(CelTransformEx, NormalizeExOfASoundImageWorksLikeNormalize) {
  const BYTES v = sSound();
  CELFILE *p = sInHostMemory(v);
  CELFILE *pOut = nullptr;
  ASSERT_TRUE(CelFileNormalizeEx(p, v.size(), &pOut, "caller.cpp", 7, 6, "s.kc6"));
  // Normalizing works in place: the output is the input block, so there is one block to free.
  EXPECT_EQ(pOut, p);
  EXPECT_EQ(p->dwFlags, CELFILE_SERIALIZED | CELFILE_NORMALIZED);
  CELCONTEXT t{};
  t.pCelFile = p;
  t.dwCel = 1;
  CEL *pCel = CelGetHandle(&t);
  EXPECT_EQ(CelGetWidth(pCel), 1u);
  EXPECT_EQ(CelGetHeight(pCel), 2u);
  EXPECT_EQ(CelGetOffsetX(pCel), -1);
  // The stored records carry dwDataSize 0, yet the handle has hardware data after normalization.
  // That is why this test ends with CelFileFree, and TearDown then checks the release.
  EXPECT_NE(CelGetHardwareData(pCel), nullptr);
  EXPECT_EQ(sgLog, "");
  CelFileFree(p);
}

// A version 5 file of 1 direction and 1 cel, by hand:
//   0 version 5, 4 flags 1, 16 one direction, 20 one cel, 52 slot 56
//   56 cel: 12 width 1, 16 height 1, 20 x 2, 24 y -4, 36 control size 3,
//      40 control {0x01, 7, 0x80}; 99 end.
BYTES sOld() {
  // The size is 56 + 40 + 3 = 99: the older cel head is 40 bytes long and no spare bytes follow
  // the control data.
  BYTES v(99, 0);
  Put32(v, 0, 5), Put32(v, 4, 1), Put32(v, 16, 1), Put32(v, 20, 1), Put32(v, 52, 56);
  Put32(v, 56 + 12, 1), Put32(v, 56 + 16, 1), Put32(v, 56 + 20, 2), Put32(v, 56 + 24, (DWORD)-4);
  Put32(v, 56 + 36, 3);
  v[96] = 0x01, v[97] = 7, v[98] = 0x80;
  return v;
}

TEST_F(CelTransformEx, ConvertOldToNewExChecksTheOldImage) {
  // Several limits are missed by one byte: 12 slots end at 52 + 48 = 100, a 40-byte head at 60
  // ends at 100, and so does control data of 4 bytes at 96. The 24-bit case must also widen the
  // cel to 2, because 3 control bytes are the right size for a 1 x 1 cel.
  const DAMAGECASE atCases[] = {
      {"short header", [](BYTES &v) { v.resize(51); }, "51 bytes: shorter than the 52-byte version 5 header"},
      {"version 6", [](BYTES &v) { Put32(v, 0, 6); }, "dwVersion 6, expected 5"},
      {"not stored", [](BYTES &v) { Put32(v, 4, 4); }, "dwFlags 0x4: not a stored file"},
      {"5 directions", [](BYTES &v) { Put32(v, 16, 5); }, "dwNumDirections 5 is not a power of two up to 64"},
      {"slot table too long", [](BYTES &v) { Put32(v, 20, 12); }, "slot table of 12 slots runs past the 99 bytes"},
      {"slot past the end", [](BYTES &v) { Put32(v, 52, 60); }, "slot 0: record offset 60 outside the data"},
      {"control past the end", [](BYTES &v) { Put32(v, 56 + 36, 4); }, "slot 0: dwControlSize 4 runs past the data"},
      {"hardware data past the end", [](BYTES &v) { Put32(v, 56 + 28, 10), Put32(v, 56 + 32, 95); },
       "slot 0: hardware data of 10 bytes at 95 runs past the data"},
      {"a line end short", [](BYTES &v) { Put32(v, 56 + 16, 2); },
       "slot 0: dwControlSize 3 ends inside line 1 of dwHeight 2"},
      {"24-bit size", [](BYTES &v) { Put32(v, 4, 5), Put32(v, 56 + 12, 2); },
       "slot 0: dwControlSize 3 is not 3 x 2 x 1 bytes of 24-bit pixels"},
  };
  for (const DAMAGECASE &c : atCases) {
    sgLog.clear();
    BYTES v = sOld();
    c.fnDamage(v);
    CELFILE *p = sInHostMemory(v.empty() ? BYTES(1) : v);
    CELFILE *pNew = (CELFILE *)&sgLog;
    // Like the pointer marker, 77 is there to show that a refusal leaves the size output alone.
    DWORD dwSize = 77;
    EXPECT_FALSE(CelFileConvertOldToNewEx(p, v.size(), &pNew, &dwSize)) << c.pszName;
    EXPECT_EQ(pNew, (CELFILE *)&sgLog) << c.pszName;
    EXPECT_EQ(dwSize, 77u) << c.pszName;
    EXPECT_EQ(0, std::memcmp(p, v.data(), v.size())) << c.pszName;
    EXPECT_EQ(sgLog, "Version 5 cel file rejected: " + std::string(c.pszWhy) + "\n") << c.pszName;
    CelFileFreeSerialized(p);
  }
}

TEST_F(CelTransformEx, ConvertOldToNewExOfASoundImagePassesTheChecker) {
  const BYTES v = sOld();
  CELFILE *p = sInHostMemory(v);
  CELFILE *pNew = nullptr;
  DWORD dwSize = 0;
  ASSERT_TRUE(CelFileConvertOldToNewEx(p, v.size(), &pNew, &dwSize));
  // 24 header + 4 slot + 32 head + 3 control + 3 spare.
  ASSERT_EQ(dwSize, 66u);
  const BYTES vNew((const BYTE *)pNew, (const BYTE *)pNew + dwSize);
  EXPECT_EQ(sWhy(vNew), "TRUE:");
  EXPECT_EQ(Get32(vNew, 24), 28u);
  // The y offset moves from +24 in the old head to +16 in the new one and must keep its sign.
  EXPECT_EQ(Get32(vNew, 28 + 16), (DWORD)-4);
  // Unlike normalization, conversion builds a second block and leaves the source with the caller,
  // so both are freed.
  CelFileFreeSerialized(pNew);
  CelFileFreeSerialized(p);
}

}  // namespace
