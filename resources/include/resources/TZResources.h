// Resources compiled into the executable, found by type and id (the stand-in for the resources of
// a Windows executable).
//
//   type     ids                  content
//   "JPG"    102..109, 153, 154   JPEG pictures of the window
//   "PNG"    110..152             PNG pictures with alpha
//   "ICON"   155, 159             PNG icons: the window's and the notification-area stand-in's
//   "RCDATA" 156                  PEM bundle of certificate authorities, copied at build time
//   "FONT"   160, 161             DejaVu Sans and DejaVu Sans Bold (TrueType), for the balloon
//   1102..1159, 2102..2159        the JPG, PNG and ICON pictures above (id + 1000, id + 2000)
//                                 drawn for screens of 1.5 and 2 times the usual density
//
// The data lives in the executable's read-only section for the whole run. Any thread may look up.
#pragma once

#include <cstddef>
#include <cstdint>

struct TZResource {
  const char* m_type;
  int32_t m_id;
  const unsigned char* m_data;
  size_t m_size;
};

// The resource of that type (compared exactly) and id, or null when the table has none.
const TZResource* TZFindResource(int32_t inId, const char* inType);

// Replaces the table that TZFindResource searches (the array must outlive its use); null restores
// the built-in table. For tests that start the program with damaged or missing resources.
void TZSetResourceTable(const TZResource* inTable, size_t inCount);

// The built-in table.
extern const TZResource kTZBuiltInResources[];
extern const size_t kTZBuiltInResourceCount;
