// The parser and the help of the option tables.
#include "Options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Tool.h"

// Turns a subcommand's option table into both its parser and its help. ParseArgs walks argv once,
// matches each option to a table entry and stores entry and value in Args. The accessors find an
// option by comparing addresses, so a command must ask with the same Option objects its table
// points to. HelpText walks the same rows and wraps their help strings. While parsing, the quiet
// and rgb flags also set fields of the shared gtToolOptions.
const Option OPT_QUIET{"quiet", nullptr, "no status lines"};
const Option OPT_RGB{"rgb", nullptr, "768-byte raw palettes are red, green, blue (else blue, green, red)"};

namespace {

constexpr size_t HELP_WIDTH = 79;

// The options of the table, in order.
std::vector<const Option *> sOptions(const OptionTable &tTable) {
  std::vector<const Option *> apt;
  for (const HelpRow &r : tTable.atRows) {
    if (r.ptOption) apt.push_back(r.ptOption);
    apt.insert(apt.end(), r.aptGroup.begin(), r.aptGroup.end());
  }
  return apt;
}

bool sInTable(const OptionTable &tTable, const Option *pt) {
  // Accepted without being listed, because the parser takes it for every table.
  if (pt == &OPT_QUIET) return true;
  for (const Option *p : sOptions(tTable))
    if (p == pt) return true;
  return false;
}

// A command asking for an option its table lacks is a fault of the tool: it
// ends the process with status 255, as a broken precondition does.
void sCheckListed(const Args &tArgs, const Option &tOption) {
  // An Args that ParseArgs did not fill has a null ptTable and takes the failing path as well.
  if (tArgs.ptTable && sInTable(*tArgs.ptTable, &tOption)) return;
  fprintf(stderr, "kocmp: %s is not in the command's option table\n", OptionShown(tOption).c_str());
  std::_Exit(255);
}

// The option of the table named sName, or null.
const Option *sFind(const OptionTable &tTable, const std::string &sName) {
  if (sName == OPT_QUIET.pszName) return &OPT_QUIET;
  for (const Option *pt : sOptions(tTable))
    if (sName == pt->pszName) return pt;
  return nullptr;
}

// Options without a letter hold 0, which cannot equal c, since c is a character from inside an
// argument string.
const Option *sFindShort(const OptionTable &tTable, char c) {
  for (const Option *pt : sOptions(tTable))
    if (pt->cShort == c) return pt;
  return nullptr;
}

// psz's words from column nAt on, lines breaking before HELP_WIDTH and at
// '\n', each further line starting at column nIndent.
void sWrap(std::string *ps, const char *psz, size_t nAt, size_t nIndent) {
  size_t nColumn = nAt;
  bool bLineStart = true;
  auto fnBreak = [&] {
    ps->push_back('\n');
    ps->append(nIndent, ' ');
    nColumn = nIndent, bLineStart = true;
  };
  for (const char *p = psz; *p;) {
    if (*p == '\n' || *p == ' ') {
      if (*p == '\n') fnBreak();
      p++;
      continue;
    }
    const size_t n = strcspn(p, " \n");
    // The 1 counts the space before the word. At column 70 an 8-letter word ends at 79 and stays,
    // a 9-letter one would end at 80 and moves down. A word longer than a whole line is left
    // unsplit.
    if (!bLineStart && nColumn + 1 + n > HELP_WIDTH) fnBreak();
    if (!bLineStart) ps->push_back(' '), nColumn++;
    ps->append(p, n);
    nColumn += n, p += n, bLineStart = false;
  }
  ps->push_back('\n');
}

}  // namespace

std::string OptionShown(const Option &tOption) {
  return (strlen(tOption.pszName) == 1 ? "-" : "--") + std::string(tOption.pszName);
}

std::string HelpText(const OptionTable &tTable) {
  std::string s;
  auto fnOption = [&](const Option &t) {
    std::string sLabel = "  ";
    if (t.cShort) sLabel += std::string("-") + t.cShort + (t.pszValue ? std::string(" ") + t.pszValue : "") + ", ";
    sLabel += OptionShown(t) + (t.pszValue ? std::string(" ") + t.pszValue : "");
    const size_t nColumn = (size_t)tTable.nColumn;
    // A label that reaches the help column gets two spaces instead of padding. With nColumn 24, "
    // --quiet" has 9 characters and is filled up with 15 spaces.
    sLabel += sLabel.size() < nColumn ? std::string(nColumn - sLabel.size(), ' ') : "  ";
    s += sLabel;
    sWrap(&s, t.pszHelp, sLabel.size(), nColumn);
  };
  for (const HelpRow &r : tTable.atRows) {
    if (r.pszText) s += r.pszText;
    if (r.ptOption) fnOption(*r.ptOption);
    for (const Option *pt : r.aptGroup) fnOption(*pt);
  }
  return s;
}

bool Args::Has(const Option &tOption) const {
  sCheckListed(*this, tOption);
  for (auto &o : aOptions)
    if (o.first == &tOption) return true;
  return false;
}

std::string Args::Get(const Option &tOption, const std::string &sDefault) const {
  sCheckListed(*this, tOption);
  // Later entries overwrite earlier ones, so an option given as 1 and then as 2 yields "2".
  std::string s = sDefault;
  for (auto &o : aOptions)
    if (o.first == &tOption) s = o.second;
  return s;
}

std::vector<std::string> Args::GetAll(const Option &tOption) const {
  sCheckListed(*this, tOption);
  std::vector<std::string> as;
  for (auto &o : aOptions)
    if (o.first == &tOption) as.push_back(o.second);
  return as;
}

long Args::GetInt(const Option &tOption, long nDefault, long nMin, long nMax) const {
  // The default is returned without the range check, so it may lie outside nMin to nMax.
  if (!Has(tOption)) return nDefault;
  return ParseInt(Get(tOption), OptionShown(tOption).c_str(), nMin, nMax);
}

void Args::Refuse(const Option &tOption, const char *pszWhy) const {
  if (Has(tOption)) FailUsage("%s %s", OptionShown(tOption).c_str(), pszWhy);
}

Args ParseArgs(int argc, char **argv, const OptionTable &tTable) {
  Args tArgs;
  // Only the address is kept: the table and its Option objects must outlive the returned Args.
  tArgs.ptTable = &tTable;
  bool bOptions = true;
  for (int i = 0; i < argc; i++) {
    std::string s = argv[i];
    // A dash followed by a digit is positional, so -5 is taken as a number and no option can start
    // with a digit after a single dash.
    if (!bOptions || s == "-" || s.size() < 2 || s[0] != '-' || (s[1] >= '0' && s[1] <= '9')) {
      tArgs.asPositional.push_back(s);
      continue;
    }
    // Only the first "--" is dropped; a second one is positional, since bOptions is false by then.
    if (s == "--") {
      bOptions = false;
      continue;
    }
    const Option *pt = nullptr;
    std::string sValue, sShown = s;  // sShown: the option as a missing value names it
    bool bHasValue = false;
    if (s == "-q") {
      pt = &OPT_QUIET;
    } else if (s[1] == '-') {
      std::string sName = s.substr(2);
      // Only the first '=' splits: --name=a=b has the value "a=b". With --name= the value is empty
      // but present, so the next argument is not consumed.
      size_t nEq = sName.find('=');
      if (nEq != std::string::npos) {
        sValue = sName.substr(nEq + 1);
        sName = sName.substr(0, nEq);
        bHasValue = true;
      }
      pt = sFind(tTable, sName);
    } else {
      // -o (a one-letter name), or -j N and -jN (a letter it is also given by)
      if (s.size() == 2) pt = sFind(tTable, s.substr(1));
      // The letter is tried only after the exact one-letter name. -j4 finds the option with cShort
      // 'j' and the value "4"; a one-letter name itself takes no attached value.
      if (!pt && (pt = sFindShort(tTable, s[1]))) {
        sShown = OptionShown(*pt);
        if (s.size() > 2) sValue = s.substr(2), bHasValue = true;
      }
    }
    if (!pt) FailUsage("unknown option %s (see --help)", s.c_str());
    if (!pt->pszValue) {
      if (bHasValue) FailUsage("option --%s takes no value", pt->pszName);
      if (pt == &OPT_QUIET) gtToolOptions.bQuiet = true;
      // Compared by name, not address, so a table's own option called rgb sets the flag too.
      if (!strcmp(pt->pszName, OPT_RGB.pszName)) gtToolOptions.bRawRgb = true;
      tArgs.aOptions.emplace_back(pt, "");
    } else {
      if (!bHasValue) {
        if (i + 1 >= argc) FailUsage("option %s needs a value", sShown.c_str());
        // The next argument is taken as it is, even when it starts with a dash or is "--";
        // advancing i keeps it from being parsed again.
        sValue = argv[++i];
      }
      tArgs.aOptions.emplace_back(pt, sValue);
    }
  }
  return tArgs;
}
