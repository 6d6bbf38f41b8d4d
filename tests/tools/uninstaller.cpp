// Stands in for the set-up program's uninstaller: loads the uninstall extension, answers its
// question as $UNINSTALL_ANSWER says ("yes", else no), calls it and prints its result.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Answer(const char*, const char*) {
  const char* answer = std::getenv("UNINSTALL_ANSWER");
  return answer != nullptr && std::strcmp(answer, "yes") == 0 ? 6 : 7;
}

}  // namespace

int main() {
  void* library = dlopen(TZ_UNINSTALL_LIBRARY, RTLD_NOW);
  if (library == nullptr) {
    std::printf("no library: %s\n", dlerror());
    return 2;
  }
  using SetConfirm = void (*)(int (*)(const char*, const char*));
  using Entry = int (*)();
  auto setConfirm = reinterpret_cast<SetConfirm>(dlsym(library, "UninstSetConfirmCallback"));
  auto initialize = reinterpret_cast<Entry>(dlsym(library, "UninstInitialize"));
  auto uninitialize = reinterpret_cast<Entry>(dlsym(library, "UninstUnInitialize"));
  if (setConfirm == nullptr || initialize == nullptr || uninitialize == nullptr) {
    std::printf("missing exports\n");
    return 2;
  }
  setConfirm(Answer);
  const int result = initialize();
  std::printf("result %d %d\n", result, uninitialize());
  std::fflush(stdout);
  return 0;
}
