/*
 * Turns desktop settings into one of three window scales: the Xft.dpi value in the X resources
 * text divided by 96, or, when that gives no positive number, the GDK scale text itself. For
 * example "Xft.dpi: 144" gives 1.5, which maps to kBKScale150.
 */
#include "ui/BKInstallerScale.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The factor a text stands for, or 0 when it is no positive number.
double Factor(const std::string& inText) {
  const char* start = inText.c_str();
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  // Nothing parsed, as with an empty text or "abc", means no factor.
  if (end == start) return 0;
  while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
  // Trailing spaces, tabs or a carriage return are accepted, but any other trailing character
  // ("1.5x") or a value of zero or below gives 0.
  return *end == '\0' && value > 0 ? value : 0;
}

// The value of resource inName in the X resources' text, or an empty text.
std::string ResourceValue(const char* inText, const char* inName) {
  const size_t nameLength = std::strlen(inName);
  for (const char* line = inText; line && *line;) {
    const char* next = std::strchr(line, '\n');
    const char* end = next ? next : line + std::strlen(line);
    const char* name = line;
    while (name < end && (*name == ' ' || *name == '\t')) ++name;
    // A longer name such as "Xft.dpix: 1" passes this prefix test but fails the colon test below,
    // so only an exact name matches.
    if (static_cast<size_t>(end - name) > nameLength && std::strncmp(name, inName, nameLength) == 0) {
      const char* rest = name + nameLength;
      while (rest < end && (*rest == ' ' || *rest == '\t')) ++rest;
      if (rest < end && *rest == ':') {
        ++rest;
        while (rest < end && (*rest == ' ' || *rest == '\t')) ++rest;
        return std::string(rest, end);
      }
    }
    line = next ? next + 1 : nullptr;
  }
  return std::string();
}

}  // namespace

int32_t BKScaleFromDesktop(const char* inXResources, const char* inGdkScale) {
  double factor = inXResources ? Factor(ResourceValue(inXResources, "Xft.dpi")) / 96.0 : 0;
  if (factor <= 0 && inGdkScale) factor = Factor(inGdkScale);
  // Thresholds: 1.75 and up is 2x, 1.25 up to 1.75 is 1.5x, and anything lower or unknown is 1x.
  if (factor >= 1.75) return kBKScale200;
  if (factor >= 1.25) return kBKScale150;
  return kBKScale100;
}
