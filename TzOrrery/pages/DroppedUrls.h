#pragma once

#include "TzOrrery/pages/PageBasesScope.h"

#include <string>
#include <vector>

class QMimeData;

// The addresses that a drag brings to the tree or a list page.
class CDroppedUrls {
 public:
  // What a drag carries: Internet shortcut files by title and address, else an http or
  // https text as both. False when it carries none.
  static bool Collect(const QMimeData& data, std::vector<std::string>* titles,
                      std::vector<std::string>* urls);
};
