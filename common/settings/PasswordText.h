#pragma once

#include "common/settings/SettingsScope.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Passwords are stored in the registry and sent to engines as lower-case hex text of a TEA
// encipherment: one 8-byte block per character, each block made from the eight bytes that
// start at that character (the password followed by zero bytes), so the text is 16
// characters per password character. Each use has its own key text, of which the first 16
// characters are the key (a shorter text is padded with zero bytes).
std::string EncodePasswordText(std::string_view keyText, std::string_view password);

// The reverse: hex digits two at a time into bytes (stopping at the first pair that is not
// hex), each whole 8-byte block deciphered, and the low byte of its first word taken as the
// next character. A zero character ends the password, as it would in the C texts that
// produced it; an empty text gives an empty password.
std::string DecodePasswordText(std::string_view keyText, std::string_view hexText);

// The four key words: word i is the little-endian value of key-text characters 4i..4i+3.
std::array<uint32_t, 4> PasswordKeyWords(std::string_view keyText);

// One TEA block of 32 rounds, in place.
void TeaEncipher(uint32_t block[2], const std::array<uint32_t, 4>& key);
void TeaDecipher(uint32_t block[2], const std::array<uint32_t, 4>& key);

// Where a deliverable keeps one key text: a value under its own base key, whose default is
// the text the suite has always used for that purpose. The manager and the engine must hold
// the same login key text for a login to succeed.
struct KeyTextSetting {
  const char* section;
  const char* name;
  const char* defaultText;
};

// The configuration login (the engine's Login Password and the manager's login request).
inline constexpr KeyTextSetting kLoginKeyText{"Security", "LoginKeyText", "BirchlaneTorrent"};
// The dial-up password (DialOnDemand Password).
inline constexpr KeyTextSetting kDialKeyText{"Security", "DialKeyText", "TorrentBirchlane"};
// The manager's remembered server passwords.
inline constexpr KeyTextSetting kServerKeyText{"Security", "ServerKeyText", "Fox-Elk!MVRHarbour"};
