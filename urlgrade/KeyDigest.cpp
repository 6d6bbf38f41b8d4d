/*
 * Hashes the key bytes exactly as given, so callers must settle the letter case beforehand.
 */
#include "urlgrade/KeyDigest.h"

#include <nettle/md4.h>

namespace urlgrade {

Digest DigestKey(std::string_view key) {
  md4_ctx ctx;
  md4_init(&ctx);
  md4_update(&ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
  Digest out{};
  md4_digest(&ctx, out.size(), out.data());
  return out;
}

}  // namespace urlgrade
