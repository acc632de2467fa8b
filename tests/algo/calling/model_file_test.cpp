/*
 * Checks that a sealed model file can be written and read back, and that a damaged one is refused.
 * A file is '#' header lines followed by base64 text of an envelope with a length, a sealed key,
 * an IV and ciphertext. The fixture makes a key pair and names it in two environment variables,
 * one needed for writing and one for reading, so the right pair must be in place before either
 * call. Failures are judged by the captured standard error text. The last test rebuilds both
 * directions with command-line tools, so the format is pinned apart from the library's own code.
 */
#include "algo/calling/model_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/model_keys.h"
#include "support/vcf_test_util.h"

namespace galvorin {
namespace {

using vcftest::TempDir;

using KeyPair = testing_support::ModelKeys;
KeyPair makeKeys(const TempDir& dir, const std::string& tag) { return testing_support::makeModelKeys(dir, tag); }

class ModelFileTest : public ::testing::Test {
 protected:
  // A skip here leaves before any key is made, and the test body is then not run. TearDown still
  // runs, which does no harm as it only unsets variables.
  void SetUp() override {
    if (!vcftest::haveTool("openssl")) GTEST_SKIP() << "openssl not found";
    keys_ = makeKeys(dir_, "a");
    use(keys_);
  }
  // The environment belongs to the process, not to the fixture, so without this a later test in
  // the same process would still see this test's key paths.
  void TearDown() override {
    unsetenv("GALVORIN_MODEL_CERT");
    unsetenv("GALVORIN_MODEL_KEY");
  }
  static void use(const KeyPair& k) { testing_support::useModelKeys(k); }
  // Reads `path`; the standard error text when it fails.
  static std::string readError(const std::string& path, std::string* payload = nullptr) {
    // Success gives an empty string. A failure that printed nothing gives "<no message>" instead,
    // so a comparison with "" cannot take a silent failure for success.
    std::string h, p;
    testing::internal::CaptureStderr();
    bool ok = readModelFile(path, h, p);
    std::string err = testing::internal::GetCapturedStderr();
    if (payload) *payload = p;
    return ok ? "" : (err.empty() ? "<no message>" : err);
  }
  TempDir dir_;
  // Kept so that a test which unset or replaced a variable can restore the pair with use(keys_).
  KeyPair keys_;
};

TEST_F(ModelFileTest, AnyPayloadRoundTripsAndHeadersEndWithNewline) {
  std::string binary;
  // Every byte value once, NUL and newline included, so text handling anywhere on the way would
  // show.
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  std::mt19937 rng(3);
  std::string large;
  // About one byte in seven is arbitrary and the others repeat a to e, which gives data that
  // compresses only in part. The fixed seed makes the same payload on each run.
  for (int i = 0; i < 200000; ++i) large += static_cast<char>(rng() % 7 == 0 ? rng() : 'a' + i % 5);
  struct Case {
    std::string header, payload, wantHeader;
  } cases[] = {
      {"##Created on 2026-1-5 by Galvorin Inc \n", "{\"algo_name\":\"X\"}", "##Created on 2026-1-5 by Galvorin Inc \n"},
      {"#no newline", "", "#no newline\n"},
      {"", binary, ""},
      {"#a\n#b\n", large, "#a\n#b\n"},
      {"", std::string("#looks like a header\n") + "x", ""},
  };
  // wantHeader differs from header only where the closing newline has to be added. The last
  // payload begins with '#' and must still come back as payload: base64 text has no '#', so the
  // body cannot be mistaken for a header line.
  for (const Case& c : cases) {
    std::string path = dir_.file("m.model");
    ASSERT_TRUE(writeModelFile(path, c.header, c.payload));
    std::string text = vcftest::readText(path);
    EXPECT_EQ(text.compare(0, c.wantHeader.size(), c.wantHeader), 0);
    // Base64 lines of 64 characters below the header, each ended by a newline.
    std::string body = text.substr(c.wantHeader.size());
    // This holds for the empty payload too, since the envelope around it is never empty.
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.back(), '\n');
    // A full first line puts its newline at index 64. A body shorter than that has a single
    // newline at its last index, so 45 characters in all would give 44.
    EXPECT_EQ(body.find('\n'), std::min<size_t>(64, body.size() - 1));
    std::string h, p;
    ASSERT_TRUE(readModelFile(path, h, p));
    EXPECT_EQ(h, c.wantHeader);
    EXPECT_EQ(p, c.payload);
  }
}

TEST_F(ModelFileTest, EveryWriteSealsAfreshAndDamageOrAnotherKeyIsRefused) {
  std::string a = dir_.file("a.model"), b = dir_.file("b.model");
  ASSERT_TRUE(writeModelFile(a, "#h\n", "payload"));
  ASSERT_TRUE(writeModelFile(b, "#h\n", "payload"));
  // The same header and payload give different text, yet both files open with the same key.
  EXPECT_NE(vcftest::readText(a), vcftest::readText(b));
  EXPECT_EQ(readError(a), "");
  EXPECT_EQ(readError(b), "");

  // One flipped character of the base64 body, at the sealed key and near the end.
  std::string text = vcftest::readText(a);
  // The header takes 3 bytes, so index 10 is body character 7, which falls in envelope byte 5:
  // past the 4-byte length and inside the sealed key. Eight from the end lies before any '='
  // padding and, with base64 in groups of four, is never a line break.
  for (size_t at : {size_t(10), text.size() - 8}) {
    std::string bad = text;
    // Choosing between A and B ensures that the character changes and stays valid base64, so the
    // damage is in the data and not in the encoding.
    bad[at] = bad[at] == 'A' ? 'B' : 'A';
    vcftest::writeText(dir_.file("bad.model"), bad);
    // Which check catches it depends on the fresh key: it names the file either way.
    EXPECT_EQ(readError(dir_.file("bad.model")).rfind("Error: Failed to decode model data of " + dir_.file("bad.model") +
                                                      ": the ", 0),
              0u)
        << at;
  }
  // Not base64 at all: taken as raw envelope bytes, which hold no sealed key.
  const std::string none = "it holds no sealed model data (empty, header-only, cut short or not a model file)\n";
  vcftest::writeText(dir_.file("raw.model"), "#h\nthis is not a model\n");
  EXPECT_EQ(readError(dir_.file("raw.model")), "Error: Failed to decode model data of " + dir_.file("raw.model") + ": " + none);
  vcftest::writeText(dir_.file("header.model"), "#h\n#only a header\n");
  EXPECT_EQ(readError(dir_.file("header.model")),
            "Error: Failed to decode model data of " + dir_.file("header.model") + ": " + none);
  // Cut short at a line end, and inside a line.
  for (size_t at : {text.rfind('\n', text.size() - 2) + 1, text.size() * 3 / 4}) {
    // The first cut searches back from just before the final newline, so it drops exactly the last
    // line. The second lands at three quarters of the text, and only the start of the message is
    // compared, as the reason may differ between cuts.
    vcftest::writeText(dir_.file("cut.model"), text.substr(0, at));
    EXPECT_EQ(readError(dir_.file("cut.model")).rfind("Error: Failed to decode model data of " + dir_.file("cut.model") + ": ", 0),
              0u)
        << at;
  }

  // File a is intact here and opened earlier with the first pair, so the refusal can come only
  // from the changed key.
  KeyPair other = makeKeys(dir_, "b");
  use(other);
  EXPECT_EQ(readError(a), "Error: Failed to decode model data of " + a +
                              ": the sealed data does not open (damaged, cut short, or sealed for another key)\n");
}

TEST_F(ModelFileTest, MissingKeysAndPathsAreReported) {
  std::string h, p;
  unsetenv("GALVORIN_MODEL_CERT");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(writeModelFile(dir_.file("x.model"), "", "p"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("GALVORIN_MODEL_CERT"), std::string::npos);
  use(keys_);
  // Written with both variables set, so the failures below are due to the private key setting and
  // not to the file.
  ASSERT_TRUE(writeModelFile(dir_.file("x.model"), "", "p"));
  unsetenv("GALVORIN_MODEL_KEY");
  EXPECT_NE(readError(dir_.file("x.model")).find("GALVORIN_MODEL_KEY"), std::string::npos);
  // The variable is now set but names a file that does not exist, and the message must carry that
  // path instead of the variable's name alone.
  setenv("GALVORIN_MODEL_KEY", dir_.file("nokey.der").c_str(), 1);
  EXPECT_NE(readError(dir_.file("x.model")).find(dir_.file("nokey.der")), std::string::npos);
  use(keys_);

  std::string missing = dir_.file("no/dir/m.model");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(writeModelFile(missing, "", "p"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: Failed to create model file " + missing + ": No such file or directory\n");
  EXPECT_EQ(readError(missing), "Error: Failed to open model file " + missing + ": No such file or directory\n");

  // A device that takes no bytes: the failed flush is reported and the device kept.
  struct stat st;
  if (::stat("/dev/full", &st) == 0) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writeModelFile("/dev/full", "#h\n", std::string(100000, 'x')));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to write to model file /dev/full: "),
              std::string::npos);
    EXPECT_EQ(::stat("/dev/full", &st), 0);
  }
}

// The format is open: standard tools take a file apart and can make one.
TEST_F(ModelFileTest, PeerToolsRecoverThePayloadAndMakeReadableFiles) {
  if (!vcftest::haveTool("python3") || !vcftest::haveTool("base64")) GTEST_SKIP() << "python3 or base64 missing";
  const std::string payload = "{\"model_ID\": \"m1\", \"algo_param\": \"--call_conf 20\"}";
  std::string path = dir_.file("m.model");
  ASSERT_TRUE(writeModelFile(path, "#h\n", payload));
  std::string d = dir_.path() + "/";
  // n, sealed key, IV and ciphertext out of the envelope.
  std::string split = "python3 -c \"import struct,sys; e=open('" + d + "env','rb').read(); n=struct.unpack('<i',e[:4])[0];"
                      " open('" + d + "ek','wb').write(e[4:4+n]); open('" + d + "iv','w').write(e[4+n:20+n].hex());"
                      " open('" + d + "ct','wb').write(e[20+n:])\"";
  int status = 0;
  // With a sealed key of n = 256 bytes, the key is at 4 to 260, the IV at 260 to 276 and the
  // ciphertext from 276 on. The private key opens the sealed key, which then decrypts the
  // ciphertext with AES-128-CBC, and zlib expands the result. The commands are joined with && so
  // that a failing step shows in the status.
  std::string out = vcftest::run("grep -v '^#' " + path + " | base64 -d > " + d + "env && " + split +
                                     " && openssl pkeyutl -decrypt -inkey " + keys_.key + " -keyform DER -in " + d +
                                     "ek -out " + d + "k && openssl enc -d -aes-128-cbc -K $(xxd -p " + d +
                                     "k 2>/dev/null || od -An -tx1 " + d + "k | tr -d ' \\n') -iv $(cat " + d +
                                     "iv) -in " + d + "ct -out " + d + "z && python3 -c \"import zlib,sys; "
                                     "sys.stdout.write(zlib.decompress(open('" + d + "z','rb').read()).decode())\"",
                                 &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, payload);

  // And the other way: a file made by the tools alone is read.
  const std::string other = "{\"made\": \"by tools\"}";
  vcftest::writeText(d + "p2", other);
  // The same steps in reverse: compress, draw a 16-byte key and IV, encrypt, seal the key with the
  // certificate, then join the little-endian length, sealed key, IV and ciphertext. The base64
  // lines are 64 characters wide, as the writer makes them.
  std::string make =
      "python3 -c \"import zlib; open('" + d + "z2','wb').write(zlib.compress(open('" + d + "p2','rb').read()))\" && "
      "openssl rand 16 > " + d + "k2 && openssl rand -hex 16 > " + d + "iv2 && "
      "openssl pkeyutl -encrypt -certin -inkey " + keys_.cert + " -keyform DER -in " + d + "k2 -out " + d + "ek2 && "
      "openssl enc -aes-128-cbc -K $(od -An -tx1 " + d + "k2 | tr -d ' \\n') -iv $(cat " + d + "iv2) -in " + d +
      "z2 -out " + d + "ct2 && python3 -c \"import struct; ek=open('" + d + "ek2','rb').read(); "
      "iv=bytes.fromhex(open('" + d + "iv2').read().strip()); ct=open('" + d + "ct2','rb').read(); "
      "open('" + d + "env2','wb').write(struct.pack('<i',len(ek))+ek+iv+ct)\" && "
      "(echo '#made'; base64 -w 64 " + d + "env2) > " + d + "tools.model";
  out = vcftest::run(make + " 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  std::string h, p;
  ASSERT_TRUE(readModelFile(d + "tools.model", h, p));
  EXPECT_EQ(h, "#made\n");
  EXPECT_EQ(p, other);
}

}  // namespace
}  // namespace galvorin
