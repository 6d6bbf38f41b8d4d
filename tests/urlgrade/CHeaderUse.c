/* The interface header used from plain C: compiled as C, called from the handle tests. */
#include <string.h>

#include "urlgrade/urlgrade.h"

int UgCHeaderRoundTrip(void) {
  UgTypeArea* area = UG_AllocateTypes();
  UgTypeArea placed;
  UgParsedUrl parsed;
  char host[UG_HOST_FIELD];
  int result = 0;
  if (area == NULL || UG_InitTypeArea(&placed) != &placed) return -1;
  if (UG_SetThisCategory(area, 27) != UG_SUCCESS) result = -2;
  if (UG_TestThisCategory(area, 27) != UG_YES) result = -3;
  if (UG_TypeToBit(area) != 1u) result = -4;
  if (ugprsurl(&parsed, "http://c.example/x") != 1 || strcmp(parsed.host, "C.EXAMPLE") != 0) result = -5;
  if (UG_ParseUrl("http://c.example/x.h", host) != 12) result = -6;
  if (UG_FreeTypes(area) != UG_SUCCESS) result = -7;
  return result;
}
