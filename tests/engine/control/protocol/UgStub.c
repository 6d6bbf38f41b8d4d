/* A categoriser library that lacks one entry point the engine needs (UG_ControlListStatus),
   while every other one answers as if each URL had every category: an engine that used it
   anyway would refuse everything. */

#define UG_STUB_EXPORT __attribute__((visibility("default")))

static char g_service[16];
static char g_area[12];

UG_STUB_EXPORT void* UG_Init(void) {
  return g_service;
}
UG_STUB_EXPORT int UG_LoadAshcombeControlList(void* service, const void* filter, const char* path) {
  (void)service;
  (void)filter;
  (void)path;
  return 0;
}
UG_STUB_EXPORT void* UG_AllocateTypes(void) {
  return g_area;
}
UG_STUB_EXPORT int UG_CategorizeUrl(void* service, const char* url, void* area, char* key, int length) {
  (void)service;
  (void)url;
  (void)area;
  (void)key;
  (void)length;
  return 12;
}
UG_STUB_EXPORT int UG_TestThisCategory(const void* area, int category) {
  (void)area;
  (void)category;
  return 10;
}
UG_STUB_EXPORT int UG_FreeTypes(void* area) {
  (void)area;
  return 0;
}
UG_STUB_EXPORT int UG_FreeService(void* service) {
  (void)service;
  return 0;
}
