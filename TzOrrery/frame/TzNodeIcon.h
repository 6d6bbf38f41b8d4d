#pragma once

#include "TzOrrery/frame/FrameScope.h"

#include <QIcon>

#include <cstdint>

// The tree's picture of a node, by the image id of the node's catalogue row: each kind of
// node has its own (the site-filter and ad-site lists share theirs, as their rows do).
class CTzNodeIcon {
 public:
  // The node's picture; an id without one gets the style's plain file image.
  static QIcon ForImage(uint32_t imageId);
  static bool HasPicture(uint32_t imageId);
};
