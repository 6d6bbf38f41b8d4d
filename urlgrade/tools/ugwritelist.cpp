// ugwritelist: writes a category-list file from the text form of ListWriter.
//   ugwritelist [--unsorted] -o LIST [TEXT]
// Reads TEXT (or standard input). --unsorted keeps the records in the order given, to
// make lists that a reader must refuse.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "urlgrade/tools/ListWriter.h"

namespace {

int Usage() {
  std::cerr << "usage: ugwritelist [--unsorted] -o LIST [TEXT]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool sorted = true;
  std::string output;
  std::string input;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--unsorted") {
      sorted = false;
    } else if (arg == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && input.empty()) {
      input = arg;
    } else {
      return Usage();
    }
  }
  if (output.empty()) return Usage();

  std::string text;
  if (input.empty()) {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    FILE* file = std::fopen(input.c_str(), "rb");
    if (file == nullptr) {
      std::cerr << "ugwritelist: cannot open " << input << "\n";
      return 1;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
  }

  urlgrade::ListWriter writer;
  std::string error;
  if (!writer.AddText(text, &error) || !writer.WriteFile(output, sorted, &error)) {
    std::cerr << "ugwritelist: " << error << "\n";
    return 1;
  }
  return 0;
}
