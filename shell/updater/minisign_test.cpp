/*
 * Tests the minisign verifier with shared fixtures. A key pair, a second key pair and two
 * signatures of one small package are created once per suite. The tests check that both signature
 * forms pass, and that tampered data, a foreign key, an edited trusted comment or malformed key
 * and signature text each fail with the exact expected message.
 */
#include "minisign.hpp"

#include <gtest/gtest.h>

#include "testing/fixtures.hpp"

namespace ruvo::updater {
namespace {

using testing::base64;
using testing::bytes_of;
using testing::MinisignKey;
using testing::read_file;
using testing::sign;
using testing::SignatureForm;

const char k_failed[] = "The signature verification failed";

// One key pair, a second one, and a package signed both ways, made by the minisign tool.
class MinisignTest : public ::testing::Test {
 protected:
  // Key generation and signing run once for the whole suite. The results are heap-allocated
  // statics so they outlive every test, and TearDownTestSuite frees them with the temporary folder
  // last.
  static void SetUpTestSuite() {
    s_dir = new testing::TempDir;
    s_key = new MinisignKey(MinisignKey::generate(s_dir->path(), "release"));
    s_other = new MinisignKey(MinisignKey::generate(s_dir->path(), "other"));
    testing::write_file(s_dir->path() / "package", s_package);
    s_prehashed = new std::string(sign(*s_key, s_dir->path() / "package"));
    s_legacy =
        new std::string(sign(*s_key, s_dir->path() / "package", SignatureForm::Legacy));
  }
  static void TearDownTestSuite() {
    delete s_prehashed;
    delete s_legacy;
    delete s_other;
    delete s_key;
    delete s_dir;
  }

  // Turns a base64 signature back into its file text so that tests can inspect or edit its lines.
  static std::string decoded(const std::string& b64) {
    auto bytes = decode_base64(b64).value();
    return std::string(bytes.begin(), bytes.end());
  }

  // The explicit length of 24 keeps the embedded zero byte and the two bytes after it; without it
  // the string would end at the zero.
  static inline const std::string s_package{"MZ pretend installer\n\x00\x01\xff", 24};
  static inline testing::TempDir* s_dir = nullptr;
  static inline MinisignKey* s_key = nullptr;
  static inline MinisignKey* s_other = nullptr;
  static inline std::string* s_prehashed = nullptr;
  static inline std::string* s_legacy = nullptr;
};

TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignaturesOfTheTool) {
  EXPECT_TRUE(verify_package(s_key->public_base64, *s_prehashed, bytes_of(s_package)).ok());
  EXPECT_TRUE(verify_package(s_key->public_base64, *s_legacy, bytes_of(s_package)).ok());
  auto prehashed = parse_signature(decoded(*s_prehashed)).value();
  auto legacy = parse_signature(decoded(*s_legacy)).value();
  EXPECT_EQ(prehashed.algorithm[1], 'D');
  EXPECT_EQ(legacy.algorithm[1], 'd');
  EXPECT_EQ(prehashed.trusted_comment, "ruvo test release");
}

TEST_F(MinisignTest, RejectsATamperedByteInEitherForm) {
  std::string tampered = s_package;
  // Flipping one bit of the fourth byte must break both the plain and the prehashed signature.
  tampered[3] ^= 1;
  for (const auto* sig : {s_prehashed, s_legacy}) {
    auto r = verify_package(s_key->public_base64, *sig, bytes_of(tampered));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), k_failed);
  }
}

TEST_F(MinisignTest, RejectsASignatureOfAnotherKey) {
  auto r = verify_package(s_other->public_base64, *s_prehashed, bytes_of(s_package));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The signature was created with a different key than the one provided");
}

TEST_F(MinisignTest, RejectsAnEditedTrustedComment) {
  std::string text = decoded(*s_prehashed);
  auto at = text.find("ruvo test release");
  ASSERT_NE(at, std::string::npos);
  // Replaces the four characters "ruvo" with "evil". The data signature stays valid, so only the
  // global signature can catch the change.
  text.replace(at, 4, "evil");
  auto r = verify_package(s_key->public_base64, base64(text), bytes_of(s_package));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), k_failed);
}

TEST_F(MinisignTest, NamesWhatIsWrongWithTheSignatureText) {
  std::string text = decoded(*s_prehashed);
  // Returns the first count lines of the signature text, each with its newline.
  auto lines_from = [&](std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count; ++i) pos = text.find('\n', pos) + 1;
    return text.substr(0, pos);
  };
  std::string unknown_algorithm = text;
  {
    // Re-encode the signature line with the tag "Ex".
    std::size_t start = text.find('\n') + 1, end = text.find('\n', start);
    auto raw = decode_base64(text.substr(start, end - start)).value();
    // Changing the second tag byte to 'x' keeps the line decodable but makes the tag neither "Ed"
    // nor "ED".
    raw[1] = 'x';
    unknown_algorithm.replace(start, end - start, base64(std::string(raw.begin(), raw.end())));
  }
  struct Case {
    std::string signature;
    std::string message;
  };
  // Taking 9 characters off a length that is a multiple of 4 leaves a remainder of 3, so the
  // base64 length check fails first.
  const std::string truncated = s_prehashed->substr(0, s_prehashed->size() - 9);
  // Each case fails at a different stage: base64 length, base64 symbol, too few lines, a signature
  // line that four base64 characters cannot fill to 74 bytes, an unknown tag, and decoded text
  // that is not UTF-8.
  for (const auto& c : std::vector<Case>{
           {truncated, "Invalid base64 length " + std::to_string(truncated.size()) +
                           ": not a multiple of 4"},
           {"not*base64!", "Invalid base64 length 11: not a multiple of 4"},
           {"bm90KmJh*2U2NA==", "Invalid base64 symbol 0x2a at offset 8"},
           {base64(lines_from(2)), "Invalid encoding in minisign data"},
           {base64("untrusted comment: x\nRWQ=\ntrusted comment: y\nAAAA\n"),
            "Invalid encoding in minisign data"},
           {base64(unknown_algorithm),
            "This signature algorithm is not supported by this implementation"},
           {base64("\xff\xfe not utf-8"),
            "The signature " + base64("\xff\xfe not utf-8") +
                " could not be decoded, please check if it is a valid base64 string. The "
                "signature must be the contents of the .minisig file produced when the release "
                "package was signed, as a string."},
       }) {
    auto r = verify_package(s_key->public_base64, c.signature, bytes_of(s_package));
    ASSERT_FALSE(r.ok()) << c.signature;
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST_F(MinisignTest, NamesWhatIsWrongWithThePublicKey) {
  // "!!!!" has a valid length, so its first symbol is what fails. A key file with a single line
  // then fails the two-line requirement.
  auto r = verify_package("!!!!", *s_prehashed, bytes_of(s_package));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Invalid base64 symbol 0x21 at offset 0");
  r = verify_package(base64("untrusted comment: only one line"), *s_prehashed,
                     bytes_of(s_package));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Invalid encoding in minisign data");
}

TEST(Base64, DecodesStrictlyWithPadding) {
  EXPECT_EQ(decode_base64("").value().size(), 0u);
  EXPECT_EQ(decode_base64("TWE=").value(), bytes_of("Ma"));
  EXPECT_EQ(decode_base64("TQ==").value(), bytes_of("M"));
  EXPECT_EQ(decode_base64("TWFu").value(), bytes_of("Man"));
  // Rejected in order: a short length, '=' in the second place, '=' in the third place only,
  // nonzero dropped bits, a leading '=', and a trailing newline that breaks the length.
  for (const char* bad : {"TQ", "T===", "TQ=a", "TR==", "=QWE", "TWFu\n"}) {
    EXPECT_FALSE(decode_base64(bad).ok()) << bad;
  }
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("acci\xc3\xb3n \xf0\x9f\x98\x80"));
  // Rejected in order: an overlong form, a surrogate, a truncated sequence, a value above
  // U+10FFFF, and a lone continuation byte.
  for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80", "\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

}  // namespace
}  // namespace ruvo::updater
