/*
 * Checks the stored form of passwords from the whole text down to the cipher block and the key
 * words. Each password byte becomes one 8-byte block, written as 16 hex digits, so a text can be
 * cut at a block boundary and still give the characters before it. Encoding and decoding must use
 * the same key text.
 */
#include "common/settings/PasswordText.h"

#include <gtest/gtest.h>

#include "tests/common/settings/PasswordTextVectors.h"

namespace {

TEST(PasswordTextTest, KnownAnswersEncodeAndDecode) {
  for (const PasswordTextVector& v : kPasswordTextVectors) {
    SCOPED_TRACE(std::string(v.keyText) + " / " + v.password);
    EXPECT_EQ(EncodePasswordText(v.keyText, v.password), v.hexText);
    EXPECT_EQ(DecodePasswordText(v.keyText, v.hexText), v.password);
  }
}

TEST(PasswordTextTest, TeaMatchesThePublishedZeroVector) {
  uint32_t block[2] = {0, 0};
  // The block is changed in place, so the deciphering below starts from this result and must bring
  // back the zeros.
  TeaEncipher(block, {0, 0, 0, 0});
  EXPECT_EQ(block[0], 0x41ea3a0au);
  EXPECT_EQ(block[1], 0x94baa940u);
  TeaDecipher(block, {0, 0, 0, 0});
  EXPECT_EQ(block[0], 0u);
  EXPECT_EQ(block[1], 0u);
}

TEST(PasswordTextTest, ThreeCharactersGiveFortyEightHexDigitsAndComeBack) {
  const std::string hex = EncodePasswordText(kLoginKeyText.defaultText, "k9!");
  // Three bytes give three blocks of 16 digits.
  ASSERT_EQ(hex.size(), 48u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(DecodePasswordText(kLoginKeyText.defaultText, hex), "k9!");
}

TEST(PasswordTextTest, DifferentKeysGiveDifferentTexts) {
  const std::string login = EncodePasswordText(kLoginKeyText.defaultText, "secret");
  const std::string dial = EncodePasswordText(kDialKeyText.defaultText, "secret");
  EXPECT_NE(login, dial);
  // The wrong key does not give the password back.
  EXPECT_NE(DecodePasswordText(kDialKeyText.defaultText, login), "secret");
}

TEST(PasswordTextTest, KeyUsesSixteenCharactersPaddedWithZeros) {
  EXPECT_EQ(PasswordKeyWords("Fox-Elk!MVRHarbour"), PasswordKeyWords("Fox-Elk!MVRHarbo"));
  const auto words = PasswordKeyWords("ab");
  // Characters fill a word from its low byte up: 'a' (0x61), then 'b' (0x62) above it.
  EXPECT_EQ(words[0], 0x00006261u);
  EXPECT_EQ(words[1], 0u);
}

TEST(PasswordTextTest, DecodeIsBoundedByWhatTheTextHolds) {
  const std::string hex = EncodePasswordText("BirchlaneTorrent", "abc");
  // Upper-case digits read the same; an incomplete last block and a trailing odd digit are
  // ignored; text after a pair that is not hex is ignored.
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(DecodePasswordText("BirchlaneTorrent", upper), "abc");
  // 40 digits are two whole blocks and half of a third, so "c" is lost.
  EXPECT_EQ(DecodePasswordText("BirchlaneTorrent", hex.substr(0, 40)), "ab");
  EXPECT_EQ(DecodePasswordText("BirchlaneTorrent", hex + "7"), "abc");
  // The bad pair follows the first block, so decoding ends after "a" although good digits come
  // later.
  EXPECT_EQ(DecodePasswordText("BirchlaneTorrent", hex.substr(0, 16) + "zz" + hex.substr(16)), "a");
  EXPECT_EQ(DecodePasswordText("BirchlaneTorrent", ""), "");
}

}  // namespace
