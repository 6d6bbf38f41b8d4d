/* The urlgrade URL categoriser: a plain C interface, usable from C and C++.
 *
 * Category lists are files of 24-byte records keyed by the MD4 digest of a lookup key (a
 * host, a host with leading path segments, a domain). A service (`UgService`) holds the
 * lists, its options and an optional category-server connection; type areas (`UgTypeArea`)
 * carry control and category bits between the caller and the library.
 *
 * Every operation returns one of the result codes below, except those that return a handle
 * (`UG_Init`, `UG_AllocateTypes`, `UG_InitTypeArea`, `ugseo`), `UG_TypeToBit` (a bit word)
 * and `stristr` (a text position). A service must not be used by two threads at once.
 */
#ifndef URLGRADE_URLGRADE_H
#define URLGRADE_URLGRADE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define UG_EXPORT __attribute__((visibility("default")))
#else
#define UG_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
enum {
  UG_SUCCESS = 0,
  UG_BLOCKED = 1,
  UG_YES = 10,
  UG_NO = 11,
  UG_CATEGORIZED = 12,
  UG_CATEGORIZED_CUT = 13, /* the key text was cut to the caller's buffer */
  UG_NOT_LISTED = 14,
  UG_ALLOWED = 15,
  UG_ERR_COUNT_READ = 1001,
  UG_ERR_RECORD_READ = 1002,
  UG_ERR_OPEN = 1003,
  UG_ERR_MAGIC = 1004,
  UG_ERR_NULL_HANDLE = 1005,
  UG_ERR_CATEGORY = 1006,
  UG_ERR_CONTROL = 1007,
  UG_ERR_MEMORY = 1008,
  UG_ERR_ARGUMENT = 1009, /* also: records out of order, bad server reply, no date record */
  UG_ERR_URL = 1010,
  UG_ERR_LIST_OLD = 1012,     /* older than 30 days */
  UG_ERR_LIST_EXPIRED = 1013, /* older than 60 days, or no date record */
  UG_ERR_RESOLVE = 1014,
  UG_ERR_SERVER = 1015
};

enum {
  UG_CATEGORY_COUNT = 27,
  UG_ALL_CATEGORIES = 0x1ffffffc, /* category n is bit n+1 */
  UG_SETTABLE_CONTROLS = 0x9fff,  /* control n is bit n-1; 1 to 13 and 16 */
  UG_SEGMENT_MAX = 20,
  UG_HOST_FIELD = 256,
  UG_SEGMENT_FIELD = 128,
  UG_KEY_TEXT_BUFFER = 1024 /* what ugtsturl may write into its key-text buffer */
};

/* A type area: 12 bytes, made by UG_AllocateTypes or laid out by the caller and set up by
 * UG_InitTypeArea. */
typedef struct UgTypeArea {
  char magic[4]; /* "UGTP" */
  uint32_t controls;
  uint32_t categories;
} UgTypeArea;

/* One record of a category list, as it lies in the file (little-endian). */
typedef struct UgRecord {
  uint8_t siteType; /* 0, or 1 to 3 for records of the local site list */
  uint8_t flags;    /* bit 0 marked, bit 1 keep (survives a category filter) */
  uint16_t reserved;
  uint32_t categories; /* type-area layout; in the date record: seconds since 1970 */
  uint8_t digest[16];  /* MD4 of the lookup key text */
} UgRecord;

/* A parsed URL; the caller's storage, zeroed by ugprsurl. */
typedef struct UgParsedUrl {
  uint8_t siteType;
  uint8_t flags; /* 1 a segment starts with '~', 2 numeric host, 8 query */
  uint16_t tildeIndex;
  uint16_t segmentCount;
  uint16_t reserved;
  uint32_t matchedSegments;
  uint32_t categories;
  uint32_t marked;
  uint8_t digest[16];
  char host[UG_HOST_FIELD];
  char segments[UG_SEGMENT_MAX][UG_SEGMENT_FIELD];
} UgParsedUrl;

typedef struct UgService UgService;

/* Host routines; each takes the caller's user word first. The list names passed are
 * "UGCNTL", "UGDNR", "UGSITE00" and "UGSITE01". */
typedef void* (*UgSharedMemAlloc)(void* user, const char* listName, size_t bytes);
typedef void (*UgSharedMemFree)(void* user, const char* listName, void* memory);
/* Returns a pointer to a 32-bit record count followed by the records, or null. */
typedef const uint32_t* (*UgMappedFileOpen)(void* user, const char* listName, const char* path);
typedef void (*UgMappedFileClose)(void* user, const char* listName, const uint32_t* count);

/* Service. */
UG_EXPORT UgService* UG_Init(void);
UG_EXPORT int UG_FreeService(UgService* service);
UG_EXPORT int UG_SetIPOption(UgService* service, int attempts);
UG_EXPORT int UG_SetOldOption(UgService* service, int value);
UG_EXPORT UgService* ugseo(UgService* service); /* null for a bad handle */
UG_EXPORT int UG_SharedMemRoutines(UgService* service, void* user, UgSharedMemAlloc allocate,
                                   UgSharedMemFree release);
UG_EXPORT int UG_MappedFileRoutines(UgService* service, void* user, UgMappedFileOpen open,
                                    UgMappedFileClose close);
UG_EXPORT int UG_CategoryServer(UgService* service, const char* address, int port, int flag);

/* Lists. */
UG_EXPORT int UG_LoadAshcombeControlList(UgService* service, const UgTypeArea* filter, const char* path);
UG_EXPORT int UG_LoadDomainResolvedList(UgService* service, const UgTypeArea* filter, const char* path);
UG_EXPORT int UG_ControlListStatus(UgService* service);
UG_EXPORT int UG_ResolvedListStatus(UgService* service);
UG_EXPORT int UG_ControlListAge(UgService* service, int* days);
UG_EXPORT int UG_ResolvedListAge(UgService* service, int* days);
UG_EXPORT int UG_UpdateSiteList(UgService* service, const char* url, UgTypeArea* area);

/* Categorising. */
UG_EXPORT int UG_CategorizeUrl(UgService* service, const char* url, UgTypeArea* area, char* keyText,
                               int keyTextLength);
/* host must hold UG_HOST_FIELD bytes. */
UG_EXPORT int UG_ParseUrl(const char* url, char* host);
UG_EXPORT int ugprsurl(UgParsedUrl* parsed, const char* url);
/* keyText, when not null, must hold UG_KEY_TEXT_BUFFER bytes. */
UG_EXPORT int ugtsturl(UgParsedUrl* parsed, const UgRecord* records, uint32_t count, char* keyText);
UG_EXPORT uint32_t UG_TypeToBit(const UgTypeArea* area);
UG_EXPORT uint32_t UG_BitToType(UgTypeArea* area, uint32_t serverBits);

/* Type areas. */
UG_EXPORT UgTypeArea* UG_AllocateTypes(void);
UG_EXPORT int UG_FreeTypes(UgTypeArea* area); /* only areas made by UG_AllocateTypes */
UG_EXPORT UgTypeArea* UG_InitTypeArea(void* storage);
UG_EXPORT int UG_ClearTypes(UgTypeArea* area);
UG_EXPORT int UG_SetThisCategory(UgTypeArea* area, int category);
UG_EXPORT int UG_ClearThisCategory(UgTypeArea* area, int category);
UG_EXPORT int UG_TestThisCategory(const UgTypeArea* area, int category);
UG_EXPORT int UG_SetThisControl(UgTypeArea* area, int control);
UG_EXPORT int UG_ClearThisControl(UgTypeArea* area, int control);
UG_EXPORT int UG_TestThisControl(const UgTypeArea* area, int control);
UG_EXPORT int UG_SetAllCategory(UgTypeArea* area);
UG_EXPORT int UG_SetAllControl(UgTypeArea* area);
UG_EXPORT int UG_CategoryAndCategory(const UgTypeArea* a, const UgTypeArea* b, UgTypeArea* out);
UG_EXPORT int UG_ControlAndControl(const UgTypeArea* a, const UgTypeArea* b, UgTypeArea* out);
UG_EXPORT int UG_ControlOrControl(const UgTypeArea* a, const UgTypeArea* b, UgTypeArea* out);

/* Policy. */
UG_EXPORT int UG_Env_UrlCheck(UgService* service, const char* url, const char* query,
                              const UgTypeArea* policy, UgTypeArea* urlArea, UgTypeArea* reason);
UG_EXPORT int UG_Env_RegularRestrictions(UgService* service, const UgTypeArea* area, int code);
UG_EXPORT int UG_Env_NonBusinessRestrictions(UgService* service, const UgTypeArea* area, int code);
/* table: 7 days (Sunday first) of 24 hours; nonzero marks a business hour. */
UG_EXPORT int UG_Env_SetBusinessHours(UgService* service, const unsigned char* table);
UG_EXPORT int UG_Env_NewsBackDoor(UgService* service, const char* hostPattern, const char* parameter,
                                  int code);
UG_EXPORT int UG_Env_SearchSite(UgService* service, const char* hostPattern, const char* parameter, int code);
UG_EXPORT int UG_Env_ExemptedDomain(UgService* service, const char* domain, int code);
UG_EXPORT int UG_Env_RestrictedSearchWord(UgService* service, const char* word, const UgTypeArea* area,
                                          int code);
UG_EXPORT int UG_Env_ForbidFileType(UgService* service, const char* extension, int code);

/* Text. */
UG_EXPORT char* stristr(const char* text, const char* part);

#ifdef __cplusplus
}
#endif

#endif /* URLGRADE_URLGRADE_H */
