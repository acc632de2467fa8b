/*
 * Checks where AWS keys and region are taken from (environment, profile files, instance metadata),
 * which source wins, and when a refresh really reads its source again. The fixture clears the AWS
 * variables, points HOME at an empty directory and aims the metadata address at a closed port, so
 * each test adds just the sources it wants before it constructs AWSCredentials, which loads at
 * construction. Files are refreshed by modification time and metadata by expiry time, both seen
 * through stamp(). MetadataStub plays the metadata service on loopback, and its fields can be
 * changed between requests. The last test covers the INI section reader by itself.
 */
#include "base/aws/aws_credentials.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <ctime>
#include <memory>
#include <stdexcept>

#include "support/loopback_server.h"

namespace galvorin {
namespace {

using test::httpResponse;
using test::LoopbackServer;
using test::ReceivedRequest;

// The fixture clears these, so that settings on the developer's machine cannot leak into a test.
const char* const kAwsVariables[] = {"AWS_PROFILE",           "AWS_CONFIG_FILE",   "AWS_SHARED_CREDENTIALS_FILE",
                                     "AWS_ACCESS_KEY_ID",     "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                                     "AWS_DEFAULT_REGION",    "GALVORIN_AWS_METADATA_ADDR"};

// The time is broken down with gmtime_r because the literal Z in the format promises UTC.
std::string isoTime(time_t t) {
  char buf[32];
  struct tm tm {};
  gmtime_r(&t, &tm);
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Sets the access and modification times to a whole second, so a test can compare stamp() with the
// exact value.
void setMtime(const std::string& path, time_t t) {
  timeval tv[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimes(path.c_str(), tv), 0);
}

// A metadata service with the session-token handshake. Keys carry a generation
// number so refreshes can be told apart.
struct MetadataStub {
  // With tokens false the handshake answers 403, and the other paths then answer 401 for want of a
  // token. The handler reads the members through this, so a stub must stay where it was built.
  explicit MetadataStub(bool tokens = true) {
    server = LoopbackServer::http([this, tokens](const ReceivedRequest& r, int) {
      if (r.method == "PUT" && r.target == "/latest/api/token") {
        if (!tokens || r.header("x-aws-ec2-metadata-token-ttl-seconds").empty()) return httpResponse(403, "Forbidden", "");
        return httpResponse(200, "OK", "session-tkn");
      }
      // Comes after the token request, which cannot carry a token yet, and before all other paths,
      // which must.
      if (r.header("x-aws-ec2-metadata-token") != "session-tkn") return httpResponse(401, "Unauthorized", "");
      if (failing) return httpResponse(500, "Broken", "");
      // The role name ends in a newline that the client has to strip, since the key path below
      // matches only without it.
      if (r.target == "/latest/meta-data/iam/security-credentials/") return httpResponse(200, "OK", "role1\n");
      if (r.target == "/latest/meta-data/iam/security-credentials/role1") {
        // Counts key fetches alone, not handshakes or role listings, so the first keys served are
        // MDKEY1.
        ++generation;
        // The numeric Count among the string fields makes sure the reader copes with a value that
        // is not a string.
        nlohmann_json_like = "{\"Code\":\"Success\",\"Type\":\"AWS-HMAC\",\"AccessKeyId\":\"MDKEY" +
                             std::to_string(generation) + "\",\"SecretAccessKey\":\"MDSECRET\",\"Token\":\"MDTOKEN\"," +
                             "\"Expiration\":\"" + isoTime(expiry) + "\",\"Count\":3}";
        return httpResponse(200, "OK", nlohmann_json_like);
      }
      // This is a zone, not a region: the tests expect eu-central-1, with the trailing letter
      // dropped.
      if (r.target == "/latest/meta-data/placement/availability-zone") return httpResponse(200, "OK", "eu-central-1b");
      return httpResponse(404, "Not Found", "");
    });
    address = "127.0.0.1:" + std::to_string(server->port());
  }
  std::unique_ptr<LoopbackServer> server;
  std::string address;
  std::string nlohmann_json_like;
  // Read at each key request, so a test can change it and the next fetch reports the new expiry.
  time_t expiry = time(nullptr) + 3600;
  int generation = 0;
  // Tested after the token check, so the handshake still succeeds while the requests that follow
  // it get a 500.
  bool failing = false;
};

class AWSCredentialsTest : public ::testing::Test {
 protected:
  // The port belongs to a server that is destroyed within its own statement, so connecting is
  // refused instead of running into a timeout.
  AWSCredentialsTest() {
    for (const char* v : kAwsVariables) env_.push_back(std::make_unique<test::ScopedEnv>(v, nullptr));
    env_.push_back(std::make_unique<test::ScopedEnv>("HOME", home_.path().c_str()));
    // A closed loopback port: the metadata service answers nothing, at once.
    int port;
    { port = LoopbackServer::http([](const ReceivedRequest&, int) { return std::string(); })->port(); }
    set("GALVORIN_AWS_METADATA_ADDR", ("127.0.0.1:" + std::to_string(port)).c_str());
  }
  // The guard is kept in env_, so the value holds until the fixture is destroyed and not just for
  // this call.
  void set(const char* name, const char* value) { env_.push_back(std::make_unique<test::ScopedEnv>(name, value)); }

  test::TempDir home_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

TEST_F(AWSCredentialsTest, LookupTable) {
  // One stub serves all cases; a case reaches it only when useMetadata sets the address.
  MetadataStub metadata;
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> env;  // "{home}" is replaced
    const char* config;       // ~/.aws/config
    const char* credentials;  // ~/.aws/credentials
    bool useMetadata;
    const char* error;  // expected exception text, or null
    // Region has its own order: the variable, then the config file, then the metadata zone, then
    // us-east-1. It need not come from where the keys do: in the last case the keys are from the
    // environment and the region from metadata.
    AWSCredentials::Keys want;
    const char* credentialsPath;  // "" static, "." metadata, "file" the default file
  } cases[] = {
      {"environment only", {{"AWS_ACCESS_KEY_ID", "EK"}, {"AWS_SECRET_ACCESS_KEY", "ES"}}, nullptr, nullptr, false,
       nullptr, {"EK", "ES", "", "us-east-1"}, ""},
      {"environment with token and region",
       {{"AWS_ACCESS_KEY_ID", "EK"}, {"AWS_SECRET_ACCESS_KEY", "ES"}, {"AWS_SESSION_TOKEN", "ET"},
        {"AWS_DEFAULT_REGION", "sa-east-1"}},
       nullptr, "[default]\naws_access_key_id=FK\naws_secret_access_key=FS\n", false, nullptr,
       {"EK", "ES", "ET", "sa-east-1"}, ""},
      {"only the key id", {{"AWS_ACCESS_KEY_ID", "EK"}}, nullptr, nullptr, false,
       "Both environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY has to be set", {}, ""},
      {"nothing configured", {}, nullptr, nullptr, false, "No aws credential configured", {}, ""},
      {"default profile files",
       {},
       "[default]\nregion = eu-west-3\n",
       "[other]\nno equals sign here\n[default]\naws_access_key_id = FK   # a comment\naws_secret_access_key=FS\n"
       "aws_session_token=\n",
       false, nullptr, {"FK", "FS", "", "eu-west-3"}, "file"},
      {"named profile", {{"AWS_PROFILE", "dev"}},
       "[default]\nregion=us-west-1\n[profile dev]\nregion=eu-west-2\n",
       "[default]\naws_access_key_id=DK\naws_secret_access_key=DS\n[dev]\naws_access_key_id=VK\n"
       "aws_secret_access_key=VS\naws_session_token=VT\n",
       false, nullptr, {"VK", "VS", "VT", "eu-west-2"}, "file"},
      {"region variable beats config", {{"AWS_DEFAULT_REGION", "ca-central-1"}}, "[default]\nregion=eu-west-3\n",
       "[default]\naws_access_key_id=FK\naws_secret_access_key=FS\n", false, nullptr, {"FK", "FS", "", "ca-central-1"},
       "file"},
      {"keys in the config file", {}, "[default]\naws_access_key_id=CK\naws_secret_access_key=CS\nregion=us-east-2\n",
       nullptr, false, nullptr, {"CK", "CS", "", "us-east-2"}, ""},
      {"broken default credentials file is skipped", {}, nullptr,
       "[default]\naws_access_key_id=FK\nbroken line\n", false, "No aws credential configured", {}, ""},
      {"explicit config file missing", {{"AWS_CONFIG_FILE", "{home}/missing"}}, nullptr, nullptr, false,
       "Failed to load from AWS_CONFIG_FILE {home}/missing", {}, ""},
      {"explicit credentials file broken", {{"AWS_SHARED_CREDENTIALS_FILE", "{home}/bad"}}, nullptr, nullptr, false,
       "Failed to load from AWS_SHARED_CREDENTIALS_FILE {home}/bad", {}, ""},
      {"instance metadata", {}, nullptr, nullptr, true, nullptr, {"MDKEY1", "MDSECRET", "MDTOKEN", "eu-central-1"},
       "."},
      {"environment beats metadata", {{"AWS_ACCESS_KEY_ID", "EK"}, {"AWS_SECRET_ACCESS_KEY", "ES"}}, nullptr, nullptr,
       true, nullptr, {"EK", "ES", "", "eu-central-1"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home and a new set of guards for each case, so files and variables of one case are
    // gone before the next.
    test::TempDir home;
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    // Used for variable values and for the expected error, because the temporary path is known
    // only at run time.
    auto expand = [&](std::string s) {
      size_t p = s.find("{home}");
      if (p != std::string::npos) s.replace(p, 6, home.path());
      return s;
    };
    env.push_back(std::make_unique<test::ScopedEnv>("HOME", home.path().c_str()));
    for (const auto& [k, v] : c.env) env.push_back(std::make_unique<test::ScopedEnv>(k, expand(v).c_str()));
    if (c.useMetadata)
      env.push_back(std::make_unique<test::ScopedEnv>("GALVORIN_AWS_METADATA_ADDR", metadata.address.c_str()));
    // Written for every case, but read only by the one whose variable names it.
    home.file("bad", "[default]\nkey without value\n");
    if (c.config) home.file(".aws/config", c.config);
    if (c.credentials) home.file(".aws/credentials", c.credentials);
    // Restarts the numbering, so the expected MDKEY1 does not depend on which cases ran before.
    metadata.generation = 0;
    if (c.error) {
      try {
        AWSCredentials creds(AWSCredentials::kAll, nullptr);
        // Does not end the test, so the remaining cases still run.
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), expand(c.error));
      }
      continue;
    }
    AWSCredentials creds(AWSCredentials::kAll, nullptr);
    auto k = creds.keys();
    EXPECT_EQ(k.accessKeyId, c.want.accessKeyId);
    EXPECT_EQ(k.secretKey, c.want.secretKey);
    EXPECT_EQ(k.sessionToken, c.want.sessionToken);
    EXPECT_EQ(k.region, c.want.region);
    // Only "file" needs translating, as its path depends on the temporary home; the other two
    // values are compared as they stand.
    std::string path = std::string(c.credentialsPath) == "file" ? home.path() + "/.aws/credentials" : c.credentialsPath;
    EXPECT_EQ(creds.credentialsPath(), path);
    // An empty path means the keys did not come from the credentials file or from metadata, so a
    // refresh has nothing to read and reports success.
    if (path.empty()) {
      EXPECT_TRUE(creds.refresh());  // static keys never change
      EXPECT_EQ(creds.keys().accessKeyId, c.want.accessKeyId);
    }
  }
}

TEST_F(AWSCredentialsTest, ProfileNamesAndSources) {
  set("AWS_PROFILE", "dev");
  home_.file(".aws/credentials", "[dev]\naws_access_key_id=VK\naws_secret_access_key=VS\n");
  AWSCredentials fromEnv(AWSCredentials::kAll, nullptr);
  EXPECT_EQ(fromEnv.profile(), "dev");
  // The two files name a profile differently: [profile dev] in the config file, plain [dev] in the
  // credentials file.
  EXPECT_EQ(fromEnv.configSection(), "profile dev");
  // With the environment as the only source the files are not read.
  set("AWS_ACCESS_KEY_ID", "EK");
  set("AWS_SECRET_ACCESS_KEY", "ES");
  AWSCredentials envOnly(AWSCredentials::kEnvironment, nullptr);
  EXPECT_EQ(envOnly.keys().accessKeyId, "EK");
  EXPECT_EQ(envOnly.configPath(), "");
  // Here the profile is passed as an argument, and the file written above holds complete keys for
  // it.
  AWSCredentials filesOnly(AWSCredentials::kFiles | AWSCredentials::kEnvironment, "dev");
  EXPECT_EQ(filesOnly.keys().accessKeyId, "EK");  // the environment still overrides
  // Empty although the file has keys for dev: the path follows the source of the keys in use, so a
  // refresh will not replace them from the file.
  EXPECT_EQ(filesOnly.credentialsPath(), "");
}

TEST_F(AWSCredentialsTest, CredentialsFileRefreshGate) {
  std::string path = home_.file(".aws/credentials", "[default]\naws_access_key_id=OLD\naws_secret_access_key=S\n");
  const time_t now = time(nullptr);
  // Far enough back that the 300 s gate is open when the first refresh runs.
  setMtime(path, now - 1000);
  AWSCredentials creds(AWSCredentials::kAll, nullptr);
  // For a credentials file the stamp is the modification time, not the moment of loading.
  EXPECT_EQ(creds.stamp(), now - 1000);

  // Changed content but the same mtime: not re-read.
  home_.file(".aws/credentials", "[default]\naws_access_key_id=NEW\naws_secret_access_key=S\n");
  // Rewriting the file moved its time to the present, so it is set back to keep the stamp equal.
  setMtime(path, now - 1000);
  EXPECT_TRUE(creds.refresh());
  EXPECT_EQ(creds.keys().accessKeyId, "OLD");

  // Newer mtime: re-read.
  setMtime(path, now - 400);
  EXPECT_TRUE(creds.refresh());
  EXPECT_EQ(creds.keys().accessKeyId, "NEW");

  // Loaded less than 300 s after its mtime... a change within that window waits.
  home_.file(".aws/credentials", "[default]\naws_access_key_id=RECENT\naws_secret_access_key=S\n");
  setMtime(path, now - 100);
  EXPECT_TRUE(creds.refresh());  // stamp is now - 400: the gate is open, newer mtime loads
  EXPECT_EQ(creds.keys().accessKeyId, "RECENT");
  // The rewrite leaves the file's time at the present, newer than the stamp, so the gate alone
  // holds this read back.
  home_.file(".aws/credentials", "[default]\naws_access_key_id=LATER\naws_secret_access_key=S\n");
  EXPECT_TRUE(creds.refresh());  // stamp now - 100: closed for another 200 s
  EXPECT_EQ(creds.keys().accessKeyId, "RECENT");

  // A file that went away fails the refresh and keeps the keys.
  setMtime(path, now - 1000);
  AWSCredentials other(AWSCredentials::kAll, nullptr);
  std::remove(path.c_str());
  EXPECT_FALSE(other.refresh());
  EXPECT_EQ(other.keys().accessKeyId, "LATER");
}

TEST_F(AWSCredentialsTest, MetadataRefreshGate) {
  MetadataStub metadata;
  set("GALVORIN_AWS_METADATA_ADDR", metadata.address.c_str());
  metadata.expiry = time(nullptr) + 3600;
  AWSCredentials creds(AWSCredentials::kAll, nullptr);
  EXPECT_EQ(creds.credentialsPath(), ".");
  // For metadata the stamp is the time the keys expire, so it lies in the future, unlike a file's
  // modification time.
  EXPECT_EQ(creds.stamp(), metadata.expiry);
  // The count after construction is the baseline: an unchanged count shows that not even a
  // handshake was sent.
  size_t asked = metadata.server->requests().size();
  EXPECT_TRUE(creds.refresh());  // an hour left: nothing is fetched
  EXPECT_EQ(metadata.server->requests().size(), asked);
  EXPECT_EQ(creds.keys().accessKeyId, "MDKEY1");

  // Close to expiry: fetched again (token handshake included).
  metadata.expiry = time(nullptr) + 100;
  // The constructor fetches one generation of keys with 100 s left; the refresh must then fetch
  // the next one.
  AWSCredentials soon(AWSCredentials::kAll, nullptr);
  int gen = metadata.generation;
  EXPECT_TRUE(soon.refresh());
  EXPECT_EQ(metadata.generation, gen + 1);
  EXPECT_EQ(soon.keys().accessKeyId, "MDKEY" + std::to_string(gen + 1));
  auto reqs = metadata.server->requests();
  // A refresh ends with three requests: token, role name, keys. The third from the end is thus the
  // handshake, and the zone is not asked for again.
  EXPECT_EQ(reqs[reqs.size() - 3].method, "PUT");

  // A failing service keeps the old keys and reports false.
  metadata.failing = true;
  // The keys still have less than 100 s left, so the refresh does contact the service and gets the
  // 500.
  EXPECT_FALSE(soon.refresh());
  EXPECT_EQ(soon.keys().accessKeyId, "MDKEY" + std::to_string(gen + 1));
}

TEST_F(AWSCredentialsTest, MetadataWithoutTokenHandshakeIsNotUsed) {
  MetadataStub metadata(/*tokens=*/false);
  set("GALVORIN_AWS_METADATA_ADDR", metadata.address.c_str());
  // No other source is set up, so giving up on metadata leaves no keys and the constructor throws.
  EXPECT_THROW(AWSCredentials(AWSCredentials::kAll, nullptr), std::runtime_error);
  // The stub also records refused requests, so this shows that after the failed handshake nothing
  // was asked without a token.
  for (const auto& r : metadata.server->requests()) EXPECT_EQ(r.method, "PUT");
}

TEST(AWSIni, SectionRules) {
  test::TempDir dir;
  // Section a covers blanks around names and values, a trailing comment, an empty value and a
  // repeated key, where the last one wins. The malformed line sits in b and must not spoil a load
  // of a.
  std::string p = dir.file("ini", "# top\n[ a ]\nk1 = v1 # c\n  k2=  \nk1=again\n[b]\nnot a pair\n");
  std::map<std::string, std::string> m;
  EXPECT_EQ(loadIniSection(p, "a", m, nullptr), 0);
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"k1", "again"}, {"k2", ""}}));
  // The map is filled by the caller's choice of section, so it is emptied before another one is
  // read.
  m.clear();
  EXPECT_EQ(loadIniSection(p, "b", m, nullptr), -1);
  EXPECT_EQ(loadIniSection(dir.path() + "/missing", "a", m, nullptr), -1);
  // Zero is older than the file, so the first call loads and stores the file's time. The second
  // call finds that time unchanged and returns 1, which means nothing new, as opposed to 0 for
  // loaded and -1 for failed.
  int64_t stamp = 0;
  EXPECT_EQ(loadIniSection(p, "a", m, &stamp), 0);
  EXPECT_GT(stamp, 0);
  EXPECT_EQ(loadIniSection(p, "a", m, &stamp), 1);
}

}  // namespace
}  // namespace galvorin
