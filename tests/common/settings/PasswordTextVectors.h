#pragma once

// Known answers of the stored password form, computed apart from the code under test. The
// manager's and the link engine's tests use the same table.
struct PasswordTextVector {
  const char* keyText;
  const char* password;
  const char* hexText;
};

inline constexpr PasswordTextVector kPasswordTextVectors[] = {
    {"BirchlaneTorrent", "abc", "0c4f4e68cf16939033d6dac953f61957dcfeb0eddce7a871"},
    {"TorrentBirchlane", "abc", "9dcd594acbad2f3be142049e73960860f8f259531b4de159"},
    // Only the first 16 characters of a longer key text count.
    {"Fox-Elk!MVRHarbour", "abc", "db469a86e762e5a298edd2d6d1a83027d6f0a110b9da866e"},
    {"BirchlaneTorrent", "a", "0296a3c323af2b10"},
    {"BirchlaneTorrent", "Secret pass 9!",
     "3afae4a17a7faac3e9767aa431a96b59575d230da70dda4ae1b57eda9f9ea32e34ca817ae2d61be0f64bdc408974eea9851133a"
     "bc4e"
     "76932d0adcc3ac0ce0c77472f168bd42522bad0384186927c5b33861a205bf8486fd30b616d73db6859b0d127f6de4fa2c496f0"
     "f896fec"
     "74a443b"},
    // A key text shorter than 16 characters is padded with zero bytes.
    {"short", "xy", "f4c8764ed32165da922bef17cf0c0c93"},
    {"TorrentBirchlane", "dial-up",
     "470c9aa8a0b83655e889bd1f4c0b8c5d5ff6e34883696d5bfa2e25cc437da8a1d34840bd99b28990ce044cf5775359bbeb24b2b"
     "c76279e"
     "10"},
    {"Fox-Elk!MVRHarbour", "p4ssw0rd",
     "b0260c04a3dbe681bff835c72c6f7f0830a15900bb043fd607e18c004ae53d2f76b12998c009b23bf8d24ace965c2b5922979ec"
     "6ee010e"
     "e82368fbb2720ca92d"},
    // Bytes above 0x7F (UTF-8 "café").
    {"BirchlaneTorrent", "caf\xc3\xa9",
     "f6ac0270472d052ce0166c8dbc5a7dff560a4dda53f8923235075e29b2ce4d7c5588eef96567a97d"},
    {"BirchlaneTorrent", "", ""},
};
