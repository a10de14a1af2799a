// The command line of a subcommand: one table of options per command, read by
// the parser and printed by --help, so that an option is written once.
//
// Options are "--name value" or "--name=value"; flags take no value. Anything
// else is a positional argument ("-" included); "--" ends the options. A
// one-letter name is written "-o"; -q/--quiet is taken by every command,
// --rgb by those that list it. An unknown option, a missing value or a bad
// number is a usage error.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

// One option: its name without dashes, the form of its value (nullptr for a
// flag) and its help, wrapped to the screen by --help ('\n' breaks a line).
struct Option {
  const char *pszName;
  const char *pszValue;
  const char *pszHelp;
  char cShort = 0;  // a letter it is also given by: -j N and -jN for 'j'
};

// A row of a command's help: an option, a group of options several commands
// share, or text printed as it is.
struct HelpRow {
  const Option *ptOption = nullptr;
  std::span<const Option *const> aptGroup;
  const char *pszText = nullptr;
  constexpr HelpRow(const Option &t) : ptOption(&t) {}
  constexpr HelpRow(std::span<const Option *const> apt) : aptGroup(apt) {}
  constexpr HelpRow(const char *psz) : pszText(psz) {}
};

// A command's help in the order it is printed, its options' help starting at
// column nColumn; its options are the ones the command takes.
struct OptionTable {
  std::span<const HelpRow> atRows;
  int nColumn;
};

std::string HelpText(const OptionTable &tTable);

// The options every command shares, set by ParseArgs.
extern const Option OPT_QUIET;  // -q, --quiet: no status lines
extern const Option OPT_RGB;    // --rgb: raw 768-byte palettes are red, green, blue

struct Args {
  std::vector<std::string> asPositional;
  std::vector<std::pair<const Option *, std::string>> aOptions;  // as given
  const OptionTable *ptTable = nullptr;
  bool Has(const Option &tOption) const;
  std::string Get(const Option &tOption, const std::string &sDefault = "") const;  // the last one given
  std::vector<std::string> GetAll(const Option &tOption) const;
  long GetInt(const Option &tOption, long nDefault, long nMin, long nMax) const;
  // Usage error when the option is given: it means nothing here (pszWhy).
  void Refuse(const Option &tOption, const char *pszWhy) const;
};
Args ParseArgs(int argc, char **argv, const OptionTable &tTable);
// "--name", or "-o" for a one-letter name, as messages show an option.
std::string OptionShown(const Option &tOption);
