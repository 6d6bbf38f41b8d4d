/*
 * Turns passwords into enciphered hex text and back. Both directions build the key words from the
 * key text in the same way and run the block cipher with them. Encoding enciphers a sliding window
 * of eight bytes for each character, so neighbouring blocks overlap; decoding therefore needs only
 * one byte of each block to recover the password.
 */
#include "common/settings/PasswordText.h"

namespace {

constexpr uint32_t kTeaDelta = 0x9E3779B9u;
constexpr uint32_t kTeaDecipherSum = 0xC6EF3720u;  // 32 * delta, modulo 2^32
constexpr size_t kKeyBytes = 16;
constexpr char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendLittle(std::string& out, uint32_t word) {
  for (int i = 0; i < 4; ++i) {
    // The lowest byte goes out first, so 0x12345678 becomes "78563412"; ReadLittle relies on this
    // order when the text is decoded.
    const auto byte = static_cast<unsigned char>(word >> (8 * i));
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0x0F]);
  }
}

uint32_t ReadLittle(const unsigned char* bytes) {
  // Each byte is widened before its shift, so a high top byte cannot overflow a signed int.
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

std::array<uint32_t, 4> PasswordKeyWords(std::string_view keyText) {
  unsigned char bytes[kKeyBytes] = {};
  for (size_t i = 0; i < kKeyBytes && i < keyText.size(); ++i)
    bytes[i] = static_cast<unsigned char>(keyText[i]);
  std::array<uint32_t, 4> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = ReadLittle(bytes + 4 * i);
  return key;
}

void TeaEncipher(uint32_t block[2], const std::array<uint32_t, 4>& key) {
  uint32_t v0 = block[0];
  uint32_t v1 = block[1];
  uint32_t sum = 0;
  for (int round = 0; round < 32; ++round) {
    sum += kTeaDelta;
    // The sums wrap modulo 2^32, which is what lets the subtractions in TeaDecipher undo them
    // exactly. The second half uses the v0 just changed here, so the two lines cannot be swapped.
    v0 += ((v1 << 4) + key[0]) ^ (v1 + sum) ^ ((v1 >> 5) + key[1]);
    v1 += ((v0 << 4) + key[2]) ^ (v0 + sum) ^ ((v0 >> 5) + key[3]);
  }
  block[0] = v0;
  block[1] = v1;
}

void TeaDecipher(uint32_t block[2], const std::array<uint32_t, 4>& key) {
  uint32_t v0 = block[0];
  uint32_t v1 = block[1];
  uint32_t sum = kTeaDecipherSum;
  for (int round = 0; round < 32; ++round) {
    // Undoes a round backwards: v1 changed last, so it is restored first, with the sum that round
    // used. The sum is lowered only after both halves.
    v1 -= ((v0 << 4) + key[2]) ^ (v0 + sum) ^ ((v0 >> 5) + key[3]);
    v0 -= ((v1 << 4) + key[0]) ^ (v1 + sum) ^ ((v1 >> 5) + key[1]);
    sum -= kTeaDelta;
  }
  block[0] = v0;
  block[1] = v1;
}

std::string EncodePasswordText(std::string_view keyText, std::string_view password) {
  const std::array<uint32_t, 4> key = PasswordKeyWords(keyText);
  std::string padded(password);
  // The window of the last character reaches seven bytes past it, so the loop needs this padding
  // to stay inside the buffer.
  padded.append(8, '\0');
  const auto* bytes = reinterpret_cast<const unsigned char*>(padded.data());

  std::string out;
  out.reserve(password.size() * 16);
  for (size_t j = 0; j < password.size(); ++j) {
    const unsigned char* b = bytes + j;
    // The byte order inside the words is the stored form's own; keep it exactly.
    uint32_t block[2] = {
        static_cast<uint32_t>(b[1]) << 24 | static_cast<uint32_t>(b[2]) << 16 |
            static_cast<uint32_t>(b[3]) << 8 | static_cast<uint32_t>(b[0]),
        static_cast<uint32_t>(b[4]) << 24 | static_cast<uint32_t>(b[5]) << 16 |
            static_cast<uint32_t>(b[6]) << 8 | static_cast<uint32_t>(b[7]),
    };
    TeaEncipher(block, key);
    AppendLittle(out, block[0]);
    AppendLittle(out, block[1]);
  }
  return out;
}

std::string DecodePasswordText(std::string_view keyText, std::string_view hexText) {
  std::string bytes;
  bytes.reserve(hexText.size() / 2);
  // An odd last digit has no partner and is ignored.
  for (size_t i = 0; i + 1 < hexText.size(); i += 2) {
    const int high = HexValue(hexText[i]);
    const int low = HexValue(hexText[i + 1]);
    if (high < 0 || low < 0) break;
    bytes.push_back(static_cast<char>(high << 4 | low));
  }

  const std::array<uint32_t, 4> key = PasswordKeyWords(keyText);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string password;
  // Bytes left over after the last whole block are ignored.
  for (size_t offset = 0; offset + 8 <= bytes.size(); offset += 8) {
    uint32_t block[2] = {ReadLittle(data + offset), ReadLittle(data + offset + 4)};
    TeaDecipher(block, key);
    // The encoder put the window's first character into this low byte; the other seven bytes
    // repeat later characters or padding.
    const char c = static_cast<char>(block[0] & 0xFF);
    if (c == '\0') break;
    password.push_back(c);
  }
  return password;
}
