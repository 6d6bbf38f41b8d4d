/*
 * Checks the built shared library from outside. One test parses the ELF file itself and compares
 * its dynamic symbols with a fixed list, so both a lost and an extra export fail. The other opens
 * the library at run time, binds functions by name and takes one list through load, status, lookup
 * and release. Binding has to succeed as a whole before any pointer is called, and the library is
 * closed last, after all it handed out has been freed.
 */
#include <dlfcn.h>
#include <elf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "tests/urlgrade/UgTestSupport.h"
#include "urlgrade/urlgrade.h"

using namespace ugtest;

namespace {

// The defined global symbols of a shared object's dynamic symbol table.
std::set<std::string> ExportedSymbols(const std::string& path) {
  // Anything that is not a 64-bit ELF image returns this empty set, which then fails the
  // comparison with the interface.
  std::set<std::string> names;
  const std::string image = ReadBytes(path);
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  // Structures are copied out, not cast in place, because offsets within the string need not be
  // aligned for them.
  std::memcpy(&header, image.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    return names;
  // A header that would reach past the end of the image comes back zeroed. Its type is then
  // SHT_NULL, so the loop below skips it without a separate error path.
  auto section = [&](size_t index) {
    Elf64_Shdr s{};
    const size_t at = header.e_shoff + index * header.e_shentsize;
    if (at + sizeof s <= image.size()) std::memcpy(&s, image.data() + at, sizeof s);
    return s;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr dynsym = section(i);
    if (dynsym.sh_type != SHT_DYNSYM) continue;
    // For a dynamic symbol table sh_link holds the index of the string section that its names are
    // offsets into.
    const Elf64_Shdr strings = section(dynsym.sh_link);
    for (size_t off = 0; off + sizeof(Elf64_Sym) <= dynsym.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      // Later entries lie further on still, so there is no point in continuing once one falls
      // outside the image.
      if (dynsym.sh_offset + off + sizeof sym > image.size()) break;
      std::memcpy(&sym, image.data() + dynsym.sh_offset + off, sizeof sym);
      const int binding = ELF64_ST_BIND(sym.st_info);
      // Undefined entries are imports, not exports. Weak symbols count, because the dynamic loader
      // can bind to them just as to global ones.
      if (sym.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      if (strings.sh_offset + sym.st_name >= image.size()) continue;
      // The name is read up to its zero byte. Even in a truncated image that stops at the
      // terminator std::string keeps after its data.
      names.insert(image.data() + strings.sh_offset + sym.st_name);
    }
  }
  return names;
}

// The complete set of names the library may export. A function added to or dropped from the public
// interface has to be changed here as well.
const std::set<std::string> kInterface = {"UG_Init",
                                          "UG_FreeService",
                                          "UG_SetIPOption",
                                          "UG_SetOldOption",
                                          "ugseo",
                                          "UG_SharedMemRoutines",
                                          "UG_MappedFileRoutines",
                                          "UG_CategoryServer",
                                          "UG_LoadAshcombeControlList",
                                          "UG_LoadDomainResolvedList",
                                          "UG_ControlListStatus",
                                          "UG_ResolvedListStatus",
                                          "UG_ControlListAge",
                                          "UG_ResolvedListAge",
                                          "UG_UpdateSiteList",
                                          "UG_CategorizeUrl",
                                          "UG_ParseUrl",
                                          "ugprsurl",
                                          "ugtsturl",
                                          "UG_TypeToBit",
                                          "UG_BitToType",
                                          "UG_AllocateTypes",
                                          "UG_FreeTypes",
                                          "UG_InitTypeArea",
                                          "UG_ClearTypes",
                                          "UG_SetThisCategory",
                                          "UG_ClearThisCategory",
                                          "UG_TestThisCategory",
                                          "UG_SetThisControl",
                                          "UG_ClearThisControl",
                                          "UG_TestThisControl",
                                          "UG_SetAllCategory",
                                          "UG_SetAllControl",
                                          "UG_CategoryAndCategory",
                                          "UG_ControlAndControl",
                                          "UG_ControlOrControl",
                                          "UG_Env_UrlCheck",
                                          "UG_Env_RegularRestrictions",
                                          "UG_Env_NonBusinessRestrictions",
                                          "UG_Env_SetBusinessHours",
                                          "UG_Env_NewsBackDoor",
                                          "UG_Env_SearchSite",
                                          "UG_Env_ExemptedDomain",
                                          "UG_Env_RestrictedSearchWord",
                                          "UG_Env_ForbidFileType",
                                          "stristr"};

TEST(UgLibrary, ExportsExactlyItsInterface) {
  const std::set<std::string> exported = ExportedSymbols(UG_LIBRARY_PATH);
  EXPECT_EQ(exported, kInterface);
}

// The engine's way in: open the library by path and bind its seven names.
TEST(UgLibrary, LoadsWithDlopenAndServesTheEngineNames) {
  // RTLD_NOW makes an unresolved dependency fail at this line and not at some later call.
  // RTLD_LOCAL keeps the library's names out of the global scope, so they are reached through the
  // handle.
  void* library = dlopen(UG_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // Uses EXPECT so that every missing name is reported in one run; ASSERT could not be used anyway
  // in a lambda that returns a value.
  auto bind = [&](const char* name) {
    void* symbol = dlsym(library, name);
    EXPECT_NE(symbol, nullptr) << name;
    return symbol;
  };
  // decltype takes the signatures from the header without evaluating the functions, so these lines
  // do not by themselves require linking against them.
  const auto init = reinterpret_cast<decltype(&UG_Init)>(bind("UG_Init"));
  const auto load =
      reinterpret_cast<decltype(&UG_LoadAshcombeControlList)>(bind("UG_LoadAshcombeControlList"));
  const auto allocate = reinterpret_cast<decltype(&UG_AllocateTypes)>(bind("UG_AllocateTypes"));
  const auto categorize = reinterpret_cast<decltype(&UG_CategorizeUrl)>(bind("UG_CategorizeUrl"));
  const auto test = reinterpret_cast<decltype(&UG_TestThisCategory)>(bind("UG_TestThisCategory"));
  const auto status = reinterpret_cast<decltype(&UG_ControlListStatus)>(bind("UG_ControlListStatus"));
  const auto freeTypes = reinterpret_cast<decltype(&UG_FreeTypes)>(bind("UG_FreeTypes"));
  const auto freeService = reinterpret_cast<decltype(&UG_FreeService)>(bind("UG_FreeService"));
  // Stops here if any name was missing, since the pointers are called from now on.
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_EQ(dlsym(library, "_ZN8urlgrade19SetNowSourceForTestEPFlvE"), nullptr);  // seams stay inside

  TempDir dir;
  // The library runs on the real clock here, so the date must be relative to the present: one day
  // old is well within the 30 days that give status 0.
  const std::string text = "date " + std::to_string(std::time(nullptr) - kDay) + "\nBANNED.EXAMPLE 14\n";
  const std::string list = WriteList(dir, "ugcontrol", text);
  UgService* service = init();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(load(service, nullptr, list.c_str()), 0);
  EXPECT_EQ(status(service), 0);
  UgTypeArea* area = allocate();
  ASSERT_NE(area, nullptr);
  // 12 says that a list held the host. The URL is in lower case and the list in upper case, so
  // this also relies on the key being normalised.
  EXPECT_EQ(categorize(service, "http://banned.example/x", area, nullptr, 0), 12);
  EXPECT_EQ(test(area, 14), 10);
  EXPECT_EQ(test(area, 13), 11);
  // The area and the service must go before dlclose, which may unmap the code that frees them.
  EXPECT_EQ(freeTypes(area), 0);
  EXPECT_EQ(freeService(service), 0);
  EXPECT_EQ(dlclose(library), 0);
}

}  // namespace
