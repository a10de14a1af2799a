// Palette files, read and written.
//
// raw:    768 bytes, colour i at 3i as blue, green, red.
// rgb:    768 bytes, colour i at 3i as red, green, blue.
// act:    rgb; the 772-byte form adds the number of colours and the
//         transparent index (0xFFFF: none) as big-endian 16-bit words.
// gpl:    lines "GIMP Palette", optional "Name: N" and "Columns: C", "#"
//         comments, then one "R G B[<tab>name]" line a colour (decimal).
// jasc:   lines "JASC-PAL", "0100", the number of colours, then one "R G B"
//         line a colour; written with CR LF line ends.
// png:    signature, then chunks (big-endian length, 4-letter type, data,
//         CRC-32 of type and data); PLTE holds 1 to 256 colours red, green,
//         blue. Written as IHDR (16 wide, a row per 16 colours, 8-bit
//         indexed), PLTE, one IDAT (zlib, filter 0 each row), IEND.
// pcx:    128-byte header (byte 0 0x0A, byte 1 version 5, byte 3 8 bits a
//         pixel); the last 769 bytes are 0x0C then 256 colours red, green,
//         blue. Written with a 16 x 16 picture of the entries, run-length
//         coded (a byte of 0xC0 or more goes as the pair 0xC1, byte).
// record: 443175 bytes, the first 1024 the colour entries (red, green, blue, x).
#include "PalFile.h"

#include <cstring>
#include <zlib.h>

#include "Files.h"
#include "Tool.h"

namespace {

// Reads palettes of eight kinds into one PaletteFile and writes a PaletteFile as any of them. In
// memory a colour is four bytes, red, green, blue and one more, whatever order the file has.
// PaletteParse chooses the reader by size first and then by the leading bytes, and gives an empty
// string or the reason for refusal. PaletteLoad and PaletteSave add the file access. The order of
// raw colours also depends on gtToolOptions.bRawRgb, so the command line must be parsed before a
// palette is read.
struct KINDROW {
  PALETTEKIND eKind;
  const char *pszName;
  const char *pszWhat;  // for info and help
};

// Rows stand in the order of the enum, because PaletteKindName and PaletteKindDescription use the
// kind as the index. A new kind needs its row at the matching place.
const KINDROW sgatKinds[PALETTEKIND_COUNT] = {
    {PALETTEKIND_RAW, "raw", "raw, blue-green-red"},          // PALETTEKIND_RAW
    {PALETTEKIND_RAWRGB, "rgb", "raw, red-green-blue"},       // PALETTEKIND_RAWRGB
    {PALETTEKIND_ACT, "act", "act, red-green-blue"},          // PALETTEKIND_ACT
    {PALETTEKIND_GPL, "gpl", "GIMP palette"},                 // PALETTEKIND_GPL
    {PALETTEKIND_JASC, "jasc", "JASC palette"},               // PALETTEKIND_JASC
    {PALETTEKIND_PNG, "png", "PNG palette"},                  // PALETTEKIND_PNG
    {PALETTEKIND_PCX, "pcx", "pcx"},                          // PALETTEKIND_PCX
    {PALETTEKIND_RECORD, "record", "record"},                 // PALETTEKIND_RECORD
};

const BYTE sgabPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
const char sgszGpl[] = "GIMP Palette";
const char sgszJasc[] = "JASC-PAL";
// Four bytes each for the length, the type and the CRC; the length field counts none of them.
constexpr size_t PNG_CHUNK_OVERHEAD = 12;
constexpr int PNG_PICTURE_WIDTH = 16;

bool sStartsWith(const std::vector<BYTE> &ab, const char *psz) {
  size_t n = strlen(psz);
  return ab.size() >= n && memcmp(ab.data(), psz, n) == 0;
}

// Highest byte first: 00 00 03 00 is 768.
uint32_t sBig32(const BYTE *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
void sPutBig32(std::vector<BYTE> &ab, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) ab.push_back((BYTE)(v >> s));
}
void sPutLe16(BYTE *p, unsigned v) { p[0] = (BYTE)v, p[1] = (BYTE)(v >> 8); }

// The fourth byte of the entry is left as it was.
void sSetEntry(PaletteFile *pt, int i, int r, int g, int b) {
  pt->abEntries[4 * i + 0] = (BYTE)r, pt->abEntries[4 * i + 1] = (BYTE)g, pt->abEntries[4 * i + 2] = (BYTE)b;
}

// Lines of a text file, without their line ends (LF or CR LF).
std::vector<std::string> sLines(const std::vector<BYTE> &abData) {
  std::vector<std::string> as;
  std::string s;
  for (BYTE b : abData) {
    if (b == '\n') {
      // Only one CR directly before the LF is dropped; a CR elsewhere stays in the line.
      if (!s.empty() && s.back() == '\r') s.pop_back();
      as.push_back(s);
      s.clear();
    } else {
      s += (char)b;
    }
  }
  // Keeps a last line that has no LF, while a final LF does not add an empty line.
  if (!s.empty()) as.push_back(s);
  return as;
}

std::string sTrim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  // A blank string has no first character to keep, so it is answered before the positions are
  // used.
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// "R G B" at the start of s (decimal, 0 to 255, blanks between); the rest of
// the line (blanks skipped) in *psRest.
bool sParseRgb(const std::string &s, int an[3], std::string *psRest) {
  size_t n = 0;
  for (int k = 0; k < 3; k++) {
    while (n < s.size() && (s[n] == ' ' || s[n] == '\t')) n++;
    size_t nStart = n;
    int v = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9' && n - nStart < 4) v = v * 10 + (s[n++] - '0');
    // At most four digits are read, so v stays below 10000 and cannot overflow. "0255" passes as
    // 255; "00255" stops after "0025" and fails, because the next character is not a blank.
    if (n == nStart || v > 255 || (n < s.size() && s[n] != ' ' && s[n] != '\t')) return false;
    an[k] = v;
  }
  while (n < s.size() && (s[n] == ' ' || s[n] == '\t')) n++;
  if (psRest) *psRest = s.substr(n);
  return true;
}

std::string sParseGpl(const std::vector<BYTE> &abData, PaletteFile *pt) {
  if (abData.size() > PALETTE_TEXT_MAX_BYTES) return Format("a GIMP palette of %zu bytes is too long", abData.size());
  std::vector<std::string> asLines = sLines(abData);
  pt->eKind = PALETTEKIND_GPL;
  pt->nColors = 0;
  for (size_t i = 1; i < asLines.size(); i++) {
    std::string s = sTrim(asLines[i]);
    if (s.empty() || s[0] == '#') continue;
    // Name and Columns lines are accepted anywhere, also between colours; the last one given
    // counts.
    if (s.rfind("Name:", 0) == 0) {
      pt->sName = sTrim(s.substr(5));
      continue;
    }
    if (s.rfind("Columns:", 0) == 0) {
      std::string sColumns = sTrim(s.substr(8));
      char *pEnd = nullptr;
      long n = strtol(sColumns.c_str(), &pEnd, 10);
      // *pEnd catches text after the number, as in "16x". Empty text needs its own test, since
      // strtol would leave pEnd at the terminator there too.
      if (sColumns.empty() || *pEnd || n < 0 || n > 256) return Format("line %zu: '%s' is no column count", i + 1, s.c_str());
      pt->nColumns = (int)n;
      continue;
    }
    int an[3];
    std::string sRest;
    if (!sParseRgb(asLines[i], an, &sRest)) return Format("line %zu: '%s' is not R G B (0 to 255)", i + 1, s.c_str());
    // Tested before the entry is stored, as there is room for 256 colours.
    if (pt->nColors == 256) return "a GIMP palette of more than 256 colours";
    sSetEntry(pt, pt->nColors++, an[0], an[1], an[2]);
    // An empty name is stored as well, so that name i still belongs to colour i.
    pt->asColorNames.push_back(sRest);
  }
  if (pt->nColors == 0) return "a GIMP palette without colours";
  return "";
}

std::string sParseJasc(const std::vector<BYTE> &abData, PaletteFile *pt) {
  if (abData.size() > PALETTE_TEXT_MAX_BYTES) return Format("a JASC palette of %zu bytes is too long", abData.size());
  std::vector<std::string> asLines = sLines(abData);
  if (asLines.size() < 3 || sTrim(asLines[1]) != "0100") return "a JASC palette needs \"0100\" on its second line";
  std::string sCount = sTrim(asLines[2]);
  char *pEnd = nullptr;
  long n = strtol(sCount.c_str(), &pEnd, 10);
  if (sCount.empty() || *pEnd || n < 1 || n > 256) return Format("a JASC palette of '%s' colours (1 to 256)", sCount.c_str());
  // Three heading lines come before the colours: a palette of 16 needs at least 19 lines.
  if (asLines.size() < 3 + (size_t)n) return Format("a JASC palette of %ld colours has %zu lines of them", n, asLines.size() - 3);
  // Blank lines may follow the colours; any other text means the count is wrong.
  for (size_t i = 3 + (size_t)n; i < asLines.size(); i++)
    if (!sTrim(asLines[i]).empty()) return Format("line %zu: text after the %ld colours", i + 1, n);
  pt->eKind = PALETTEKIND_JASC;
  pt->nColors = (int)n;
  for (int i = 0; i < n; i++) {
    int an[3];
    std::string sRest;
    // Unlike in a GIMP palette, nothing but blanks may follow the three numbers.
    if (!sParseRgb(asLines[3 + (size_t)i], an, &sRest) || !sTrim(sRest).empty())
      return Format("line %d: '%s' is not R G B (0 to 255)", i + 4, asLines[3 + (size_t)i].c_str());
    sSetEntry(pt, i, an[0], an[1], an[2]);
  }
  return "";
}

std::string sParsePng(const std::vector<BYTE> &abData, PaletteFile *pt) {
  // The caller has matched the signature, so the first chunk starts right after it.
  size_t nPos = sizeof sgabPngSignature;
  while (true) {
    // nPos never passes the end of the data, because each chunk is checked to fit before it is
    // skipped; the unsigned subtraction therefore cannot wrap.
    if (abData.size() - nPos < PNG_CHUNK_OVERHEAD)
      return Format("truncated PNG: the file ends after %zu bytes, before a palette (PLTE)", abData.size());
    uint64_t qwLength = sBig32(&abData[nPos]);
    const BYTE *pbType = &abData[nPos + 4];
    // In a file of 100 bytes the chunk at byte 8 may hold up to 100 - 8 - 12 = 80 bytes.
    if (qwLength > abData.size() - nPos - PNG_CHUNK_OVERHEAD)
      return Format("truncated PNG: a chunk of %llu bytes at byte %zu runs past the end (%zu bytes)",
                    (unsigned long long)qwLength, nPos, abData.size());
    // PNG puts the palette before the picture data, so the search can stop here.
    if (!memcmp(pbType, "IDAT", 4) || !memcmp(pbType, "IEND", 4)) return "a PNG without a palette (PLTE)";
    if (!memcmp(pbType, "PLTE", 4)) {
      if (qwLength == 0 || qwLength % 3 || qwLength > 768)
        return Format("a PNG palette of %llu bytes (3 to 768, 3 a colour)", (unsigned long long)qwLength);
      // The CRC covers the type and the data but not the length: for 256 colours that is 4 + 768 =
      // 772 bytes.
      uint32_t dwCrc = (uint32_t)crc32(0, pbType, (uInt)(4 + qwLength));
      if (dwCrc != sBig32(pbType + 4 + qwLength)) return "damaged PNG: the palette's CRC does not match";
      pt->eKind = PALETTEKIND_PNG;
      pt->nColors = (int)(qwLength / 3);
      for (int i = 0; i < pt->nColors; i++) sSetEntry(pt, i, pbType[4 + 3 * i], pbType[5 + 3 * i], pbType[6 + 3 * i]);
      return "";
    }
    nPos += PNG_CHUNK_OVERHEAD + (size_t)qwLength;
  }
}

void sPngChunk(std::vector<BYTE> &abOut, const char *pszType, const std::vector<BYTE> &abData) {
  sPutBig32(abOut, (uint32_t)abData.size());
  // Marks where the CRC starts, after the length just written.
  size_t nType = abOut.size();
  abOut.insert(abOut.end(), pszType, pszType + 4);
  abOut.insert(abOut.end(), abData.begin(), abData.end());
  sPutBig32(abOut, (uint32_t)crc32(0, abOut.data() + nType, (uInt)(abOut.size() - nType)));
}

std::vector<BYTE> sEncodePng(const PaletteFile &t) {
  // A count outside 1 to 256 is taken as the full 256 colours.
  int nColors = t.nColors >= 1 && t.nColors <= 256 ? t.nColors : 256;
  // Rounds up to whole rows: 17 colours give (17 + 15) / 16 = 2.
  int nRows = (nColors + PNG_PICTURE_WIDTH - 1) / PNG_PICTURE_WIDTH;
  std::vector<BYTE> abRaw;
  for (int y = 0; y < nRows; y++) {
    abRaw.push_back(0);  // filter: none
    for (int x = 0; x < PNG_PICTURE_WIDTH; x++) {
      int i = y * PNG_PICTURE_WIDTH + x;
      // Cells after the last colour use index 0, as a pixel must not point past the palette. With
      // 17 colours the second row is 16 followed by fifteen zeros.
      abRaw.push_back((BYTE)(i < nColors ? i : 0));
    }
  }
  // nPacked goes into compress2 as the room available and comes back as the size used; the buffer
  // is then cut to it.
  uLongf nPacked = compressBound((uLong)abRaw.size());
  std::vector<BYTE> abPacked(nPacked);
  if (compress2(abPacked.data(), &nPacked, abRaw.data(), (uLong)abRaw.size(), 9) != Z_OK) Fail("zlib could not pack a palette picture");
  abPacked.resize(nPacked);
  std::vector<BYTE> abHeader;
  sPutBig32(abHeader, PNG_PICTURE_WIDTH);
  sPutBig32(abHeader, (uint32_t)nRows);
  for (BYTE b : {8, 3, 0, 0, 0}) abHeader.push_back(b);  // depth, indexed, deflate, filters, no interlace
  std::vector<BYTE> abPalette;
  // Three of every four bytes are copied; PLTE has no place for the fourth.
  for (int i = 0; i < nColors; i++) abPalette.insert(abPalette.end(), t.abEntries + 4 * i, t.abEntries + 4 * i + 3);
  std::vector<BYTE> abOut(sgabPngSignature, sgabPngSignature + sizeof sgabPngSignature);
  // The order is fixed by PNG: header first, the palette before the picture, the end mark last.
  sPngChunk(abOut, "IHDR", abHeader);
  sPngChunk(abOut, "PLTE", abPalette);
  sPngChunk(abOut, "IDAT", abPacked);
  sPngChunk(abOut, "IEND", {});
  return abOut;
}

std::vector<BYTE> sEncodePcx(const PaletteFile &t) {
  std::vector<BYTE> ab(PALETTE_PCX_HEADER, 0);
  ab[0] = 0x0A, ab[1] = 5, ab[2] = 1, ab[3] = 8;
  // These fields hold the last column and row, not the size, hence 15 for 16.
  sPutLe16(&ab[8], 15), sPutLe16(&ab[10], 15);  // right and bottom: a 16 x 16 picture
  sPutLe16(&ab[12], 72), sPutLe16(&ab[14], 72);  // dots an inch
  ab[65] = 1;                                    // one plane
  sPutLe16(&ab[66], 16);                         // bytes a line
  sPutLe16(&ab[68], 1);                          // colour palette
  for (int i = 0; i < 256; i++) {
    // A lone byte with its two top bits set would be read as a run count. The upper 64 indices
    // therefore take two bytes each, and the picture 192 + 128 = 320.
    if (i >= 0xC0) ab.push_back(0xC1);
    ab.push_back((BYTE)i);
  }
  ab.push_back(0x0C);
  for (int i = 0; i < 256; i++) ab.insert(ab.end(), t.abEntries + 4 * i, t.abEntries + 4 * i + 3);
  return ab;
}

// Standard output has no extension, so an output kind chosen from it falls to the default.
std::string sExtension(const std::string &sPath) { return FileIsStdout(sPath) ? "" : Extension(sPath); }

}  // namespace

const char *PaletteKindName(PALETTEKIND eKind) {
  return eKind >= 0 && eKind < PALETTEKIND_COUNT ? sgatKinds[eKind].pszName : nullptr;
}

PALETTEKIND PaletteKindByName(const std::string &sName) {
  for (const KINDROW &t : sgatKinds)
    if (sName == t.pszName) return t.eKind;
  // The names in this message are written by hand and must follow sgatKinds. The function has no
  // return here and relies on FailUsage not coming back.
  FailUsage("--format: '%s' is none of raw, rgb, act, gpl, jasc, png, pcx, record", sName.c_str());
}

PALETTEKIND PaletteKindForOutput(const std::string &sPath, const std::string &sFormat) {
  // A format that is named wins over the extension.
  if (!sFormat.empty()) return PaletteKindByName(sFormat);
  std::string sExt = sExtension(sPath);
  if (sExt == ".act") return PALETTEKIND_ACT;
  if (sExt == ".gpl") return PALETTEKIND_GPL;
  if (sExt == ".png") return PALETTEKIND_PNG;
  if (sExt == ".pcx") return PALETTEKIND_PCX;
  // .rgb is red first in any case; the other three follow the rgb option. JASC has no extension of
  // its own here and is written only when named.
  if (sExt == ".pal" || sExt == ".raw" || sExt == ".bgr" || sExt == ".rgb")
    return gtToolOptions.bRawRgb || sExt == ".rgb" ? PALETTEKIND_RAWRGB : PALETTEKIND_RAW;
  return PALETTEKIND_RECORD;
}

bool PaletteSniff(const std::string &sPath, const std::vector<BYTE> &abData) {
  if (abData.size() == PALETTE_RAW_BYTES || abData.size() == PALETTE_RECORD_BYTES) return true;
  // 772 bytes are no mark by themselves, so this form also needs the .act extension.
  if (abData.size() == PALETTE_ACT_COUNT_BYTES && sExtension(sPath) == ".act") return true;
  // Looser than PaletteParse, which also wants version 5 and enough bytes: a file may be taken for
  // a palette here and still be refused there.
  if (abData.size() >= 4 && abData[0] == 0x0A && abData[3] == 8) return true;
  return sStartsWith(abData, sgszGpl) || sStartsWith(abData, sgszJasc) ||
         (abData.size() >= sizeof sgabPngSignature && !memcmp(abData.data(), sgabPngSignature, sizeof sgabPngSignature));
}

std::string PaletteParse(const std::string &sPath, const std::vector<BYTE> &abData, PaletteFile *ptPalette) {
  *ptPalette = PaletteFile{};
  // Set after the reset above, which clears whatever an earlier parse left in the structure.
  ptPalette->sPath = sPath;
  bool bAct = sExtension(sPath) == ".act";
  if (abData.size() == PALETTE_RAW_BYTES || (bAct && abData.size() == PALETTE_ACT_COUNT_BYTES)) {
    // An .act file is red first whatever the rgb option says.
    bool bRgb = bAct || gtToolOptions.bRawRgb;
    ptPalette->eKind = bAct ? PALETTEKIND_ACT : bRgb ? PALETTEKIND_RAWRGB : PALETTEKIND_RAW;
    for (int i = 0; i < 256; i++) {
      const BYTE *p = &abData[3 * (size_t)i];
      if (bRgb)
        sSetEntry(ptPalette, i, p[0], p[1], p[2]);
      else
        sSetEntry(ptPalette, i, p[2], p[1], p[0]);
    }
    if (abData.size() == PALETTE_ACT_COUNT_BYTES) {
      // The four bytes 01 00 FF FF mean 256 colours and no transparent index.
      unsigned nCount = (unsigned)abData[768] << 8 | abData[769], nTransparent = (unsigned)abData[770] << 8 | abData[771];
      if (nCount < 1 || nCount > 256) return Format("an act palette of %u colours (1 to 256)", nCount);
      if (nTransparent != 0xFFFF && nTransparent >= nCount)
        return Format("an act palette's transparent index %u is not one of its %u colours", nTransparent, nCount);
      // Remembers that the trailer was there, so that writing an act file puts it back.
      ptPalette->bActCount = true;
      ptPalette->nColors = (int)nCount;
      ptPalette->nActTransparent = nTransparent == 0xFFFF ? -1 : (int)nTransparent;
    }
    return "";
  }
  if (abData.size() == PALETTE_RECORD_BYTES) {
    ptPalette->eKind = PALETTEKIND_RECORD;
    // The first 1024 bytes already have the layout of abEntries, so the fourth byte of each colour
    // is kept too.
    memcpy(ptPalette->abEntries, abData.data(), sizeof ptPalette->abEntries);
    ptPalette->abRecord = abData;
    return "";
  }
  if (sStartsWith(abData, sgszGpl)) return sParseGpl(abData, ptPalette);
  if (sStartsWith(abData, sgszJasc)) return sParseJasc(abData, ptPalette);
  if (abData.size() >= sizeof sgabPngSignature && !memcmp(abData.data(), sgabPngSignature, sizeof sgabPngSignature))
    return sParsePng(abData, ptPalette);
  if (!abData.empty() && abData[0] == 0x0A) {
    // The size must cover header and tail together, so that the tail is inside the data and does
    // not overlap the header.
    if (abData.size() < PALETTE_PCX_HEADER + PALETTE_PCX_TAIL || abData[1] != 5 || abData[3] != 8)
      return "not a valid 256-colour PCX file";
    // Counted from the end, because the length of the run-length coded picture varies.
    const BYTE *pbTail = abData.data() + abData.size() - PALETTE_PCX_TAIL;
    if (pbTail[0] != 0x0C) return "PCX file has no 256-colour palette at its end";
    ptPalette->eKind = PALETTEKIND_PCX;
    for (int i = 0; i < 256; i++) sSetEntry(ptPalette, i, pbTail[1 + 3 * i], pbTail[2 + 3 * i], pbTail[3 + 3 * i]);
    return "";
  }
  return Format("not a palette (%zu bytes: a palette is a raw file of %zu bytes, an .act file, a GIMP or JASC "
                "palette, a PNG with a palette, a 256-colour PCX file or a palette record of %zu bytes)",
                abData.size(), PALETTE_RAW_BYTES, PALETTE_RECORD_BYTES);
}

PaletteFile PaletteLoad(const std::string &sPath) {
  std::vector<BYTE> abData = ReadWholeFile(sPath);
  PaletteFile tPalette;
  std::string sError = PaletteParse(sPath, abData, &tPalette);
  if (!sError.empty()) Fail("%s: %s", sPath.c_str(), sError.c_str());
  return tPalette;
}

std::vector<BYTE> PaletteEncode(const PaletteFile &t, PALETTEKIND eKind) {
  std::vector<BYTE> ab;
  int nColors = t.nColors >= 1 && t.nColors <= 256 ? t.nColors : 256;
  switch (eKind) {
    case PALETTEKIND_RAW:
    case PALETTEKIND_RAWRGB:
    case PALETTEKIND_ACT:
      // These kinds always carry 256 entries; a smaller nColors shows only in the act trailer.
      for (int i = 0; i < 256; i++) {
        const BYTE *p = t.abEntries + 4 * i;
        if (eKind == PALETTEKIND_RAW)
          ab.insert(ab.end(), {p[2], p[1], p[0]});
        else
          ab.insert(ab.end(), {p[0], p[1], p[2]});
      }
      if (eKind == PALETTEKIND_ACT && t.bActCount) {
        // Turns the -1 of PaletteParse back into the 0xFFFF that stands for none.
        unsigned nTransparent = t.nActTransparent < 0 ? 0xFFFF : (unsigned)t.nActTransparent;
        ab.insert(ab.end(), {(BYTE)(nColors >> 8), (BYTE)nColors, (BYTE)(nTransparent >> 8), (BYTE)nTransparent});
      }
      return ab;
    case PALETTEKIND_GPL: {
      std::string s = std::string(sgszGpl) + "\n";
      if (!t.sName.empty()) s += "Name: " + t.sName + "\n";
      // A count of 0 writes no Columns line.
      if (t.nColumns > 0) s += Format("Columns: %d\n", t.nColumns);
      s += "#\n";
      for (int i = 0; i < nColors; i++) {
        const BYTE *p = t.abEntries + 4 * i;
        // A palette read from another kind may have no names; its lines then end after the
        // numbers, without a tab.
        std::string sName = (size_t)i < t.asColorNames.size() ? t.asColorNames[(size_t)i] : "";
        s += Format("%3u %3u %3u", p[0], p[1], p[2]) + (sName.empty() ? "" : "\t" + sName) + "\n";
      }
      return std::vector<BYTE>(s.begin(), s.end());
    }
    case PALETTEKIND_JASC: {
      std::string s = std::string(sgszJasc) + "\r\n0100\r\n" + Format("%d\r\n", nColors);
      for (int i = 0; i < nColors; i++) s += Format("%u %u %u\r\n", t.abEntries[4 * i], t.abEntries[4 * i + 1], t.abEntries[4 * i + 2]);
      return std::vector<BYTE>(s.begin(), s.end());
    }
    case PALETTEKIND_PNG: return sEncodePng(t);
    case PALETTEKIND_PCX: return sEncodePcx(t);
    case PALETTEKIND_RECORD: {
      // Built by the library from the colours: a sound record comes out as it went in.
      DWORD dwSize = 0;
      // Built from abEntries alone; abRecord is not consulted, so changed colours reach the
      // output.
      KoPalette *pPalette = CreateKoPaletteByteStream(reinterpret_cast<const KOPALENTRY *>(t.abEntries), &dwSize);
      if (!pPalette) Fail("no memory for a palette record");
      const BYTE *pb = reinterpret_cast<const BYTE *>(pPalette);
      // The bytes are copied before the library's block is released.
      ab.assign(pb, pb + dwSize);
      DestroyKoPalette(pPalette);
      return ab;
    }
    default: Fail("palette kind %d cannot be written", (int)eKind);
  }
}

void PaletteSave(const std::string &sPath, const PaletteFile &tPalette, PALETTEKIND eKind) {
  // Encoding comes first, so a palette that cannot be encoded fails before the output is touched.
  std::vector<BYTE> ab = PaletteEncode(tPalette, eKind);
  WriteWholeFile(sPath, ab.data(), ab.size());
}

// Takes only the colours; the other fields keep the defaults of PaletteFile.
PaletteFile PaletteFromEntries(const BYTE abEntries[256 * 4]) {
  PaletteFile t;
  memcpy(t.abEntries, abEntries, sizeof t.abEntries);
  return t;
}

std::vector<BYTE> PaletteRgba(const PaletteFile &tPalette, bool bIndexZeroClear) {
  std::vector<BYTE> ab(256 * 4);
  for (int i = 0; i < 256; i++) {
    ab[4 * i + 0] = tPalette.abEntries[4 * i + 0];
    ab[4 * i + 1] = tPalette.abEntries[4 * i + 1];
    ab[4 * i + 2] = tPalette.abEntries[4 * i + 2];
    // The fourth byte of the entry is replaced by an alpha: 255 for opaque, 0 for index 0 when the
    // caller wants it clear.
    ab[4 * i + 3] = (bIndexZeroClear && i == 0) ? 0 : 255;
  }
  return ab;
}

const char *PaletteKindDescription(PALETTEKIND eKind) {
  // Out of range gives a printable word, where PaletteKindName gives null.
  return eKind >= 0 && eKind < PALETTEKIND_COUNT ? sgatKinds[eKind].pszWhat : "unknown";
}
